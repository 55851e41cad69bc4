#include "controller/ConfigStore.h"

#include <windows.h>

#include <atomic>
#include <chrono>
#include <optional>
#include <random>
#include <stdexcept>
#include <thread>

#include "controller/ConfigFileIo.h"
#include "controller/ConfigInPlaceWrite.h"
#include "controller/Environment.h"
#include "controller/HostState.h"
#include "controller/TextUtils.h"
#include "controller/LogText.h"

namespace {

// Another program holding the file open (without delete sharing) blocks the atomic
// replace. Most hold it for a moment: keep trying the replace for a short window, then
// write the file in place instead. The whole write, retries included, ends within the
// budget, since the request or ball change behind it waits for it.
constexpr auto kReplaceOnlyWindow = std::chrono::milliseconds(50);
constexpr auto kWriteBudget = std::chrono::milliseconds(100);
constexpr int kMaxPauseMs = 4;

std::filesystem::path temporaryPathBeside(const std::filesystem::path& target) {
    static std::atomic<unsigned> counter{0};
    std::string suffix = "." + std::to_string(GetCurrentProcessId()) + "." +
                         std::to_string(counter.fetch_add(1)) + ".tmp";
    std::filesystem::path temporary = target;
    temporary += std::filesystem::u8path(suffix);
    return temporary;
}

void writeWholeFile(const std::filesystem::path& path, const std::string& text) {
    FileHandle file(CreateFileW(path.wstring().c_str(), GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS,
                                FILE_ATTRIBUTE_NORMAL, nullptr));
    if (!file.valid())
        throw configError("cannot create", path, GetLastError());
    if (!writeAll(file.get(), text) || !FlushFileBuffers(file.get()) || !file.close())
        throw configError("cannot write", path, GetLastError());
}

bool isFolder(const std::filesystem::path& path) {
    DWORD attributes = GetFileAttributesW(path.wstring().c_str());
    return attributes != INVALID_FILE_ATTRIBUTES && (attributes & FILE_ATTRIBUTE_DIRECTORY);
}

// Only a definite "not there" counts as no file; any other failure to look is an error,
// never an empty configuration that the next write would wipe.
bool isMissing(const std::filesystem::path& path) {
    if (GetFileAttributesW(path.wstring().c_str()) != INVALID_FILE_ATTRIBUTES)
        return false;
    DWORD error = GetLastError();
    if (isNotFound(error))
        return true;
    throw configError("cannot look for", path, error);
}

thread_local int t_mainThreadReads = 0;

void refuseOnThisThread(const char* what) {
    if (ConfigFileOffLimits::onThisThread())
        throw ConfigFileNotOnThisThread(std::string("the configuration is not ") + what +
                                        " on Photoshop's main thread");
}

// A save of another program (the companion) may empty the file and then write its text. A
// file found empty that was written within this window is taken as caught in the middle of
// such a save: it is read again, after pauses taken with the lock let go, until it holds a
// text or the window has passed since the read began, so that a change made now does not
// write one key over the keys of the save. A file that has been empty for longer costs
// one read.
constexpr auto kMidSaveWindow = std::chrono::milliseconds(50);
constexpr auto kMidSavePause = std::chrono::milliseconds(2);

void sleepFor(std::chrono::milliseconds pause) {
    std::this_thread::sleep_for(pause);
}

// 100 ns units, as the file system keeps them.
int64_t fileTimeUnits(const FILETIME& time) {
    return int64_t((uint64_t(time.dwHighDateTime) << 32) | time.dwLowDateTime);
}

// Either way round: a clock set back must not make an old file look new for long.
bool writtenWithin(const FILETIME& lastWrite, std::chrono::milliseconds window) {
    FILETIME now;
    GetSystemTimeAsFileTime(&now);
    int64_t age = fileTimeUnits(now) - fileTimeUnits(lastWrite);
    int64_t units = int64_t(window.count()) * 10000;
    return age > -units && age < units;
}

// The file system keeps last-write times in coarse steps (a clock tick of the host system):
// two saves within one step, of the same length, leave the same stamp. A stamp is trusted
// to tell a text apart only once its write is older than this, or when the write was the
// plug-in's own.
constexpr auto kStampStep = std::chrono::milliseconds(20);

// The plug-in's own writes of the file, and the stamp the last of them left; both change
// under the configuration lock.
std::atomic<uint64_t> g_ownWrites{0};
std::optional<ConfigFileStamp> g_ownStamp;

std::optional<ConfigFileStamp> stampOf(const std::filesystem::path& path) {
    WIN32_FILE_ATTRIBUTE_DATA data;
    if (!GetFileAttributesExW(path.wstring().c_str(), GetFileExInfoStandard, &data))
        return std::nullopt;
    return ConfigFileStamp{(uint64_t(data.nFileSizeHigh) << 32) | data.nFileSizeLow,
                           fileTimeUnits(data.ftLastWriteTime)};
}

// The stamp a read can go by, taken before the read: see ConfigReadBase::stamp.
std::optional<ConfigFileStamp> trustedStamp(const std::filesystem::path& path) {
    FILETIME now;
    GetSystemTimeAsFileTime(&now);
    std::optional<ConfigFileStamp> stamp = stampOf(path);
    if (!stamp || stamp == g_ownStamp)
        return stamp;
    if (fileTimeUnits(now) - stamp->lastWrite > int64_t(kStampStep.count()) * 10000)
        return stamp;
    return std::nullopt;
}

void noteOwnWrite(const std::filesystem::path& path) {
    ++g_ownWrites;
    g_ownStamp = stampOf(path);
}

struct FileRead {
    std::string text;
    FILETIME lastWrite{};
};

// The file's text, read up to `most` bytes and one more, and when it was last written;
// nothing when the file is not there (the companion removed it).
std::optional<FileRead> readFileOnce(const std::filesystem::path& path, size_t most) {
    // Share delete too, so the companion can replace the file while we read it.
    FileHandle file(CreateFileW(path.wstring().c_str(), GENERIC_READ,
                                FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr,
                                OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr));
    if (!file.valid()) {
        DWORD error = GetLastError();
        if (isNotFound(error) && isMissing(path))
            return std::nullopt;
        throw configError("cannot open", path, error);
    }
    FileRead read;
    if (!readAll(file.get(), read.text, most))
        throw configError("cannot read", path, GetLastError());
    if (!GetFileTime(file.get(), nullptr, nullptr, &read.lastWrite))
        throw configError("cannot read the times of", path, GetLastError());
    return read;
}

} // namespace

// From the wide environment: in the ANSI code page a profile such as "Тест" would name a
// folder of question marks.
std::filesystem::path configFilePath() {
    return std::filesystem::path(environmentVariable(L"APPDATA")) / L"Kavelo" / L"Usr" /
           L"plugin_config.json";
}

std::recursive_mutex& configMutex() {
    static std::recursive_mutex mutex;
    return mutex;
}

ConfigFileOffLimits::ConfigFileOffLimits() {
    ++t_mainThreadReads;
}

ConfigFileOffLimits::~ConfigFileOffLimits() {
    --t_mainThreadReads;
}

bool ConfigFileOffLimits::onThisThread() {
    return t_mainThreadReads > 0;
}

void (*g_emptyConfigPause)(std::chrono::milliseconds pause) = sleepFor;
void (*g_configWritePause)(std::chrono::milliseconds pause) = sleepFor;

ConfigFileRead::ConfigFileRead() : lock_(configMutex(), std::defer_lock) {
    refuseOnThisThread("read");
    const auto begun = std::chrono::steady_clock::now();
    bool logged = false;
    for (;;) {
        lock_.lock();
        std::filesystem::path path = configFilePath();
        if (isMissing(path)) {
            base_ = ConfigReadBase{};
            base_.writesBefore = g_ownWrites;
            return;
        }
        if (!logged)
            logLine("read file from ", quotedPathText(path.u8string()));
        logged = true;
        base_.writesBefore = g_ownWrites;
        base_.stamp = trustedStamp(path);
        std::optional<FileRead> read = readFileOnce(path, kMaxConfigReadBytes);
        if (!read) {
            base_ = ConfigReadBase{};
            base_.writesBefore = g_ownWrites;
            return;
        }
        if (read->text.empty() && writtenWithin(read->lastWrite, kMidSaveWindow) &&
            std::chrono::steady_clock::now() - begun < kMidSaveWindow) {
            lock_.unlock();
            g_emptyConfigPause(kMidSavePause);
            continue;
        }
        if (read->text.size() > kMaxConfigReadBytes)
            throw std::runtime_error("cannot read " + quotedPathText(path.u8string()) +
                                     " (longer than " + std::to_string(kMaxConfigReadBytes) +
                                     " bytes, the most read)");
        std::string fault = configTextFault(read->text);
        if (!fault.empty())
            throw std::runtime_error("cannot parse " + quotedPathText(path.u8string()) + " (" +
                                     fault + ")");
        base_.text = std::move(read->text);
        return;
    }
}

bool configFileStillHolds(const ConfigReadBase& base) {
    std::lock_guard<std::recursive_mutex> lock(configMutex());
    return base.stamp && g_ownWrites == base.writesBefore &&
           stampOf(configFilePath()) == base.stamp;
}

std::string HostState::readConfig() {
    ConfigFileRead read;
    return std::move(read.text());
}

ConfigWrite::ConfigWrite()
    : start_(std::chrono::steady_clock::now()), pauses_(GetTickCount() ^ GetCurrentThreadId()) {}

ConfigWrite::~ConfigWrite() {
    dropTemporary();
}

void ConfigWrite::dropTemporary() {
    if (!temporary_.empty())
        DeleteFileW(temporary_.wstring().c_str());
    temporary_.clear();
    temporaryText_.clear();
}

namespace {

// Whether the file may still hold the text `base` read, as far as the plug-in's own
// writes and the file's stamp tell; without a stamp that tells (a file another program
// saves again and again), only a write in place, which reads the file anyway, can tell.
// Under the configuration lock.
bool mayStillHoldRead(const std::filesystem::path& path, const ConfigReadBase& base) {
    if (g_ownWrites != base.writesBefore)
        return false;
    return !base.stamp || stampOf(path) == base.stamp;
}

} // namespace

// The text goes to a temporary file beside the target, moved over it; while another
// program holds the target open, past the replace-only window, it goes in place instead.
WriteAttempt ConfigWrite::attempt(const std::string& text, const ConfigReadBase* base,
                                  const RemakeChange* remake) {
    refuseOnThisThread("written");
    std::lock_guard<std::recursive_mutex> lock(configMutex());
    std::filesystem::path path = configFilePath();
    if (!logged_)
        logLine("write config to ", quotedPathText(path.u8string()));
    logged_ = true;
    try {
        if (temporary_.empty() || temporaryText_ != text) {
            dropTemporary();
            std::filesystem::create_directories(path.parent_path());
            temporary_ = temporaryPathBeside(path);
            writeWholeFile(temporary_, text);
            temporaryText_ = text;
        }
        if (isFolder(path))
            throw configError("cannot replace the folder", path, ERROR_ACCESS_DENIED);
        WriteAttempt outcome = WriteAttempt::held;
        DWORD error = ERROR_SHARING_VIOLATION;
        if (base != nullptr && !mayStillHoldRead(path, *base)) {
            outcome = WriteAttempt::changed;
        } else if (MoveFileExW(temporary_.wstring().c_str(), path.wstring().c_str(),
                               MOVEFILE_REPLACE_EXISTING | MOVEFILE_WRITE_THROUGH)) {
            temporary_.clear();
            temporaryText_.clear();
            noteOwnWrite(path);
            return WriteAttempt::written;
        } else {
            error = GetLastError();
            if (!isHeldOpen(error))
                throw configError("cannot replace", path, error);
            if (std::chrono::steady_clock::now() - start_ >= kReplaceOnlyWindow) {
                InPlaceWrite inPlace =
                    writeConfigInPlace(path, text, base != nullptr ? &base->text : nullptr, remake);
                if (inPlace == InPlaceWrite::written) {
                    dropTemporary();
                    noteOwnWrite(path);
                    return WriteAttempt::written;
                }
                if (inPlace == InPlaceWrite::changed)
                    outcome = WriteAttempt::changed;
            }
        }
        if (std::chrono::steady_clock::now() - start_ >= kWriteBudget)
            throw configError("cannot replace or write in place", path, error);
        return outcome;
    } catch (const std::exception& error) {
        dropTemporary();
        // The request or work item it served fails without a word of its own.
        logLine("write config error: ", error.what());
        throw;
    }
}

void ConfigWrite::pause() {
    // Uneven pauses, so that a reader working at a steady rhythm cannot meet every attempt.
    g_configWritePause(std::chrono::milliseconds(1 + pauses_() % kMaxPauseMs));
}

// A whole text, written over whatever the file holds: the pauses are taken with the lock
// let go, so a caller that must not lose another thread's change reads and writes through
// updateConfig instead.
void HostState::writeConfig(std::string text) {
    ConfigWrite write;
    while (write.attempt(text) != WriteAttempt::written)
        write.pause();
}
