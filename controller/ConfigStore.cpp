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

// The ConfigFileOffLimits marks alive on this thread.
thread_local int t_offLimitsMarks = 0;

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
    ++t_offLimitsMarks;
}

ConfigFileOffLimits::~ConfigFileOffLimits() {
    --t_offLimitsMarks;
}

bool ConfigFileOffLimits::onThisThread() {
    return t_offLimitsMarks > 0;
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
            return;
        }
        if (!logged)
            logLine("read file from ", quotedPathText(path.u8string()));
        logged = true;
        std::optional<FileRead> read = readFileOnce(path, kMaxConfigReadBytes);
        if (!read) {
            base_ = ConfigReadBase{};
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

// Keeps every other writer out while the plug-in compares and writes: others may read, and
// nobody may write, delete or rename the file while it is open. Refused (a sharing
// violation) while another program holds the file for writing or shares no writing; and,
// `forReplace`, also while one holds it sharing no deletion, which refuses the replace too.
HANDLE openDenyingWrites(const std::filesystem::path& path, bool forReplace) {
    return CreateFileW(path.wstring().c_str(),
                       GENERIC_READ | GENERIC_WRITE | (forReplace ? DELETE : 0), FILE_SHARE_READ,
                       nullptr, OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr);
}

bool isAlreadyThere(DWORD error) {
    return error == ERROR_ALREADY_EXISTS || error == ERROR_FILE_EXISTS;
}

// A second name of the file as the write compared it, made before the handle that keeps
// other writers out is closed for the replace. The replace takes the file's own name away,
// and the file has no handle open then (else the replace is refused), so what it holds
// through this name afterwards is all that was saved into it, a save in the moment between
// the close and the replace included. Removed with this object. Without hard links (a FAT
// volume) there is no second name and nothing to tell.
class SecondName {
  public:
    explicit SecondName(const std::filesystem::path& file) : name_(temporaryPathBeside(file)) {
        if (!CreateHardLinkW(name_.wstring().c_str(), file.wstring().c_str(), nullptr))
            name_.clear();
    }
    ~SecondName() {
        if (!name_.empty())
            DeleteFileW(name_.wstring().c_str());
    }
    SecondName(const SecondName&) = delete;
    SecondName& operator=(const SecondName&) = delete;
    // The text the file holds now, when it can be read within the read bound.
    std::optional<std::string> text() const {
        if (name_.empty())
            return std::nullopt;
        FileHandle file(CreateFileW(name_.wstring().c_str(), GENERIC_READ,
                                    FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr,
                                    OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr));
        std::string text;
        if (!file.valid() || !readAll(file.get(), text, kMaxConfigReadBytes) ||
            text.size() > kMaxConfigReadBytes)
            return std::nullopt;
        return text;
    }

  private:
    std::filesystem::path name_;
};

void nothingInTheMoment() {}

} // namespace

void (*g_configReplaceMoment)() = nothingInTheMoment;

void ConfigWrite::prepareTemporary(const std::filesystem::path& path, const std::string& text) {
    if (!temporary_.empty() && temporaryText_ == text)
        return;
    dropTemporary();
    std::filesystem::create_directories(path.parent_path());
    temporary_ = temporaryPathBeside(path);
    writeWholeFile(temporary_, text);
    temporaryText_ = text;
}

bool ConfigWrite::replaceWithTemporary(const std::filesystem::path& path, bool overAFile) {
    if (!MoveFileExW(temporary_.wstring().c_str(), path.wstring().c_str(),
                     (overAFile ? MOVEFILE_REPLACE_EXISTING : 0) | MOVEFILE_WRITE_THROUGH))
        return false;
    temporary_.clear();
    temporaryText_.clear();
    return true;
}

bool ConfigWrite::replaceOnlyTime() const {
    return std::chrono::steady_clock::now() - start_ < kReplaceOnlyWindow;
}

// A whole text over whatever the file holds: the atomic replace, then, while another
// program holds the file open past the replace-only window, in place.
WriteAttempt ConfigWrite::attemptOverAnyText(const std::filesystem::path& path,
                                             const std::string& text) {
    prepareTemporary(path, text);
    if (replaceWithTemporary(path, true))
        return WriteAttempt::written;
    DWORD error = GetLastError();
    if (!isHeldOpen(error))
        throw configError("cannot replace", path, error);
    if (!replaceOnlyTime() && writeConfigInPlace(path, text) == InPlaceWrite::written) {
        dropTemporary();
        return WriteAttempt::written;
    }
    failWhenPastBudget(path, error);
    return WriteAttempt::held;
}

// Over the text `base` read, checked when it writes: the file is opened denying others'
// writes and read; while it holds that text, no other program can change it until it is
// closed. The atomic replace follows that close at once (a reader never sees a part of the
// text), and a save that another program slips into that moment is found through a second
// name of the file and kept ("overtaken"); past the replace-only window, or with the change
// made afresh over another text found there, the text goes in place through the same
// handle, with nobody else writing. A file held by another program so that the open is
// refused is waited for without a read; one that another program keeps open for writing
// all along (sharing writing) cannot be kept out: past the window it is written in place
// as any other writer does, compared just before and read back after.
WriteAttempt ConfigWrite::attemptOverRead(const std::filesystem::path& path,
                                          const std::string& text, const ConfigReadBase& base,
                                          const RemakeChange* remake) {
    prepareTemporary(path, text);
    const bool replacing = replaceOnlyTime();
    FileHandle file(openDenyingWrites(path, replacing));
    if (!file.valid()) {
        DWORD error = GetLastError();
        if (isNotFound(error) && isMissing(path)) {
            if (!base.text.empty())
                return WriteAttempt::changed; // removed since the read
            // No file, as the read found: made now, never over one made meanwhile.
            if (replaceWithTemporary(path, false))
                return WriteAttempt::written;
            error = GetLastError();
            if (isAlreadyThere(error))
                return WriteAttempt::changed;
        }
        if (!isHeldOpen(error))
            throw configError("cannot open", path, error);
        if (!replacing) {
            InPlaceWrite inPlace = writeConfigInPlace(path, text, &base.text, remake);
            if (inPlace == InPlaceWrite::written) {
                dropTemporary();
                return WriteAttempt::written;
            }
            if (inPlace == InPlaceWrite::changed)
                return WriteAttempt::changed;
        }
        failWhenPastBudget(path, error);
        return WriteAttempt::held;
    }
    std::string now;
    if (!readAll(file.get(), now, kMaxConfigReadBytes))
        throw configError("cannot read", path, GetLastError());
    if (now != base.text) {
        // Another program saved it since the read: its text is here, and kept out of the
        // file until the change made afresh over it is in.
        std::optional<std::string> remade;
        if (remake != nullptr && now.size() <= kMaxConfigReadBytes)
            remade = (*remake)(now);
        if (!remade)
            return WriteAttempt::changed;
        return writeThrough(file.get(), path, now, *remade);
    }
    if (replacing) {
        SecondName compared(path);
        file.close();
        g_configReplaceMoment();
        if (replaceWithTemporary(path, true)) {
            // A save that came in that moment was replaced: the change is made afresh over
            // it, to be written over the text just written.
            std::optional<std::string> replaced = compared.text();
            if (replaced && *replaced != now && remake != nullptr) {
                if (std::optional<std::string> remade = (*remake)(*replaced)) {
                    remade_ = std::move(*remade);
                    return WriteAttempt::overtaken;
                }
            }
            return WriteAttempt::written;
        }
        DWORD error = GetLastError();
        if (!isHeldOpen(error))
            throw configError("cannot replace", path, error);
        failWhenPastBudget(path, error);
        return WriteAttempt::held;
    }
    return writeThrough(file.get(), path, now, text);
}

// In place through a handle that keeps other writers out. A step refused for a moment (a
// range another program locked) leaves the old text whole: held.
WriteAttempt ConfigWrite::writeThrough(HANDLE file, const std::filesystem::path& path,
                                       const std::string& old, const std::string& text) {
    DWORD error = ERROR_SHARING_VIOLATION;
    if (writeInPlaceOver(file, path, old, text, false) == InPlaceWrite::written) {
        dropTemporary();
        return WriteAttempt::written;
    }
    error = GetLastError();
    failWhenPastBudget(path, error);
    return WriteAttempt::held;
}

void ConfigWrite::failWhenPastBudget(const std::filesystem::path& path, DWORD error) {
    if (std::chrono::steady_clock::now() - start_ < kWriteBudget)
        return;
    std::string what = configError("cannot replace or write in place", path, error).what();
    throw ConfigFileHeld(what + ": another program holds it open");
}

WriteAttempt ConfigWrite::attempt(const std::string& text, const ConfigReadBase* base,
                                  const RemakeChange* remake) {
    refuseOnThisThread("written");
    std::lock_guard<std::recursive_mutex> lock(configMutex());
    std::filesystem::path path = configFilePath();
    if (!logged_)
        logLine("write config to ", quotedPathText(path.u8string()));
    logged_ = true;
    try {
        if (isFolder(path))
            throw configError("cannot replace the folder", path, ERROR_ACCESS_DENIED);
        return base != nullptr ? attemptOverRead(path, text, *base, remake)
                               : attemptOverAnyText(path, text);
    } catch (const std::exception& error) {
        dropTemporary();
        // The request or work item it served fails without a word of its own.
        logLine("write config error: ", error.what());
        throw;
    }
}

bool configFileTakesWritesNow() {
    refuseOnThisThread("written");
    std::filesystem::path path = configFilePath();
    FileHandle file(CreateFileW(path.wstring().c_str(), GENERIC_WRITE,
                                FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr,
                                OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr));
    return file.valid() || !isHeldOpen(GetLastError());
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
