#include "controller/ConfigStore.h"

#include <windows.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdlib>
#include <iostream>
#include <random>
#include <stdexcept>
#include <thread>

#include "controller/HostState.h"
#include "controller/TextUtils.h"

namespace {

// Another program holding the file open (without delete sharing) blocks the atomic
// replace. Most hold it for a moment: keep trying the replace for a short window, then
// write the file in place instead. The whole write, retries included, ends within the
// budget, since the main thread (Photoshop's) waits for it.
constexpr auto kReplaceOnlyWindow = std::chrono::milliseconds(50);
constexpr auto kWriteBudget = std::chrono::milliseconds(100);
constexpr int kMaxPauseMs = 4;

std::runtime_error configError(const std::string& what, const std::filesystem::path& path,
                               DWORD error) {
    return std::runtime_error(what + " " + quotedPathText(path.u8string()) + " (error " +
                              std::to_string(error) + ")");
}

class FileHandle {
  public:
    explicit FileHandle(HANDLE handle) : handle_(handle) {}
    ~FileHandle() { close(); }
    FileHandle(const FileHandle&) = delete;
    FileHandle& operator=(const FileHandle&) = delete;
    bool valid() const { return handle_ != INVALID_HANDLE_VALUE; }
    HANDLE get() const { return handle_; }
    bool close() {
        if (!valid())
            return true;
        bool closed = CloseHandle(handle_) != 0;
        handle_ = INVALID_HANDLE_VALUE;
        return closed;
    }

  private:
    HANDLE handle_;
};

// Unique within the process and, by the process id, among the processes sharing the file.
std::filesystem::path temporaryPathBeside(const std::filesystem::path& target) {
    static std::atomic<unsigned> counter{0};
    std::string suffix = "." + std::to_string(GetCurrentProcessId()) + "." +
                         std::to_string(counter.fetch_add(1)) + ".tmp";
    std::filesystem::path temporary = target;
    temporary += std::filesystem::u8path(suffix);
    return temporary;
}

// Errors that say no file can be at that path (a name no file can have included).
bool isNotFound(DWORD error) {
    return error == ERROR_FILE_NOT_FOUND || error == ERROR_PATH_NOT_FOUND ||
           error == ERROR_INVALID_NAME || error == ERROR_BAD_PATHNAME ||
           error == ERROR_INVALID_DRIVE;
}

// Errors of a file that another program holds open in a way that excludes this access.
bool isHeldOpen(DWORD error) {
    return error == ERROR_ACCESS_DENIED || error == ERROR_SHARING_VIOLATION ||
           error == ERROR_LOCK_VIOLATION;
}

bool seekTo(HANDLE file, size_t offset) {
    LARGE_INTEGER position;
    position.QuadPart = LONGLONG(offset);
    return SetFilePointerEx(file, position, nullptr, FILE_BEGIN) != 0;
}

bool setLength(HANDLE file, size_t length) {
    return seekTo(file, length) && SetEndOfFile(file) != 0;
}

// Writes all of `text` at the file's position; on failure GetLastError tells why.
bool writeAll(HANDLE file, const std::string& text) {
    size_t written = 0;
    while (written < text.size()) {
        DWORD chunk = DWORD(std::min<size_t>(text.size() - written, 1u << 20));
        DWORD done = 0;
        if (!WriteFile(file, text.data() + written, chunk, &done, nullptr))
            return false;
        if (done == 0) {
            SetLastError(ERROR_WRITE_FAULT);
            return false;
        }
        written += done;
    }
    return true;
}

// Reads from the file's position to its end; on failure GetLastError tells why.
bool readAll(HANDLE file, std::string& text) {
    char buffer[16384];
    for (;;) {
        DWORD done = 0;
        if (!ReadFile(file, buffer, sizeof buffer, &done, nullptr))
            return false;
        if (done == 0)
            return true;
        text.append(buffer, done);
    }
}

void writeWholeFile(const std::filesystem::path& path, const std::string& text) {
    FileHandle file(CreateFileW(path.wstring().c_str(), GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS,
                                FILE_ATTRIBUTE_NORMAL, nullptr));
    if (!file.valid())
        throw configError("cannot create", path, GetLastError());
    if (!writeAll(file.get(), text) || !FlushFileBuffers(file.get()) || !file.close())
        throw configError("cannot write", path, GetLastError());
}

enum class InPlace { written, held };

// Rewrites the file through a handle that shares reading and writing, for when another
// program holds it open and the replace is refused. `held` when this open or write is
// refused too (try again later); throws on any other failure. On every failure the old
// text is put back, so a failed write leaves the old contents.
InPlace writeInPlace(const std::filesystem::path& path, const std::string& text) {
    FileHandle file(CreateFileW(path.wstring().c_str(), GENERIC_READ | GENERIC_WRITE,
                                FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr,
                                OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr));
    if (!file.valid()) {
        DWORD error = GetLastError();
        // Gone meanwhile: the next replace will find no file in its way.
        if (isHeldOpen(error) || isNotFound(error))
            return InPlace::held;
        throw configError("cannot open", path, error);
    }
    std::string old;
    if (!readAll(file.get(), old)) {
        DWORD error = GetLastError();
        if (isHeldOpen(error))
            return InPlace::held;
        throw configError("cannot read", path, error);
    }
    // Grow first, so a full disk fails before any byte of the old text has changed.
    bool written = (text.size() <= old.size() || setLength(file.get(), text.size())) &&
                   seekTo(file.get(), 0) && writeAll(file.get(), text) &&
                   setLength(file.get(), text.size()) && FlushFileBuffers(file.get());
    if (written)
        return InPlace::written;
    DWORD error = GetLastError();
    if (seekTo(file.get(), 0) && writeAll(file.get(), old))
        setLength(file.get(), old.size());
    FlushFileBuffers(file.get());
    if (isHeldOpen(error))
        return InPlace::held;
    throw configError("cannot write", path, error);
}

// Moves the written temporary file over the target; while another program holds the
// target open, falls back to writing it in place, all within the write budget.
void replaceOrWriteInPlace(const std::filesystem::path& from, const std::filesystem::path& to,
                           const std::string& text, std::chrono::steady_clock::time_point start) {
    DWORD attributes = GetFileAttributesW(to.wstring().c_str());
    if (attributes != INVALID_FILE_ATTRIBUTES && (attributes & FILE_ATTRIBUTE_DIRECTORY))
        throw configError("cannot replace the folder", to, ERROR_ACCESS_DENIED);
    // Uneven pauses, so that a reader working at a steady rhythm cannot meet every attempt.
    std::minstd_rand pauses(GetTickCount() ^ GetCurrentThreadId());
    for (;;) {
        if (MoveFileExW(from.wstring().c_str(), to.wstring().c_str(),
                        MOVEFILE_REPLACE_EXISTING | MOVEFILE_WRITE_THROUGH))
            return;
        DWORD error = GetLastError();
        if (!isHeldOpen(error))
            throw configError("cannot replace", to, error);
        auto elapsed = std::chrono::steady_clock::now() - start;
        if (elapsed >= kReplaceOnlyWindow && writeInPlace(to, text) == InPlace::written)
            return;
        if (std::chrono::steady_clock::now() - start >= kWriteBudget)
            throw configError("cannot replace or write in place", to, error);
        std::this_thread::sleep_for(std::chrono::milliseconds(1 + pauses() % kMaxPauseMs));
    }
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

} // namespace

std::filesystem::path configFilePath() {
    const char* appData = std::getenv("APPDATA");
    std::string root = appData != nullptr ? ansiToUtf8(appData) : std::string();
    return std::filesystem::u8path(root) / "Kavelo" / "Usr" / "plugin_config.json";
}

std::recursive_mutex& configMutex() {
    static std::recursive_mutex mutex;
    return mutex;
}

std::string HostState::readConfig() {
    std::lock_guard<std::recursive_mutex> lock(configMutex());
    std::filesystem::path path = configFilePath();
    if (isMissing(path))
        return std::string();
    std::cout << "read file from " << quotedPathText(path.u8string()) << std::endl;

    // Share delete too, so the companion can replace the file while we read it.
    FileHandle file(CreateFileW(path.wstring().c_str(), GENERIC_READ,
                                FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr,
                                OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr));
    if (!file.valid()) {
        DWORD error = GetLastError();
        // Gone between the test and the open: the companion removed it.
        if (isNotFound(error) && isMissing(path))
            return std::string();
        throw configError("cannot open", path, error);
    }
    std::string text;
    if (!readAll(file.get(), text))
        throw configError("cannot read", path, GetLastError());
    return text;
}

void HostState::writeConfig(std::string text) {
    std::lock_guard<std::recursive_mutex> lock(configMutex());
    auto start = std::chrono::steady_clock::now();
    std::filesystem::path path = configFilePath();
    std::cout << "write config to " << quotedPathText(path.u8string()) << std::endl;
    std::filesystem::create_directories(path.parent_path());

    std::filesystem::path temporary = temporaryPathBeside(path);
    try {
        writeWholeFile(temporary, text);
        replaceOrWriteInPlace(temporary, path, text, start);
    } catch (...) {
        DeleteFileW(temporary.wstring().c_str());
        throw;
    }
    // Left behind when the text went in place instead.
    DeleteFileW(temporary.wstring().c_str());
}
