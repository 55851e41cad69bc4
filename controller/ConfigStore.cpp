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

// The companion may hold the file open for a moment while we replace it: try again for
// about two seconds, with uneven pauses so that a reader working at a steady rhythm cannot
// keep meeting every attempt.
constexpr int kReplaceAttempts = 250;
constexpr int kReplaceMaxPauseMs = 15;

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

void writeWholeFile(const std::filesystem::path& path, const std::string& text) {
    FileHandle file(CreateFileW(path.wstring().c_str(), GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS,
                                FILE_ATTRIBUTE_NORMAL, nullptr));
    if (!file.valid())
        throw configError("cannot create", path, GetLastError());
    size_t written = 0;
    while (written < text.size()) {
        DWORD chunk = DWORD(std::min<size_t>(text.size() - written, 1u << 20));
        DWORD done = 0;
        if (!WriteFile(file.get(), text.data() + written, chunk, &done, nullptr) || done == 0)
            throw configError("cannot write", path, GetLastError());
        written += done;
    }
    if (!FlushFileBuffers(file.get()) || !file.close())
        throw configError("cannot write", path, GetLastError());
}

void replaceFile(const std::filesystem::path& from, const std::filesystem::path& to) {
    DWORD attributes = GetFileAttributesW(to.wstring().c_str());
    if (attributes != INVALID_FILE_ATTRIBUTES && (attributes & FILE_ATTRIBUTE_DIRECTORY))
        throw configError("cannot replace the folder", to, ERROR_ACCESS_DENIED);
    std::minstd_rand pauses(GetTickCount() ^ GetCurrentThreadId());
    DWORD error = 0;
    for (int attempt = 0; attempt < kReplaceAttempts; ++attempt) {
        if (MoveFileExW(from.wstring().c_str(), to.wstring().c_str(),
                        MOVEFILE_REPLACE_EXISTING | MOVEFILE_WRITE_THROUGH))
            return;
        error = GetLastError();
        if (error != ERROR_ACCESS_DENIED && error != ERROR_SHARING_VIOLATION)
            break;
        std::this_thread::sleep_for(std::chrono::milliseconds(1 + pauses() % kReplaceMaxPauseMs));
    }
    throw configError("cannot replace", to, error);
}

// Errors that say no file can be at that path (a name no file can have included).
bool isNotFound(DWORD error) {
    return error == ERROR_FILE_NOT_FOUND || error == ERROR_PATH_NOT_FOUND ||
           error == ERROR_INVALID_NAME || error == ERROR_BAD_PATHNAME ||
           error == ERROR_INVALID_DRIVE;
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
    char buffer[16384];
    for (;;) {
        DWORD done = 0;
        if (!ReadFile(file.get(), buffer, sizeof buffer, &done, nullptr))
            throw configError("cannot read", path, GetLastError());
        if (done == 0)
            break;
        text.append(buffer, done);
    }
    return text;
}

void HostState::writeConfig(std::string text) {
    std::lock_guard<std::recursive_mutex> lock(configMutex());
    std::filesystem::path path = configFilePath();
    std::cout << "write config to " << quotedPathText(path.u8string()) << std::endl;
    std::filesystem::create_directories(path.parent_path());

    std::filesystem::path temporary = temporaryPathBeside(path);
    try {
        writeWholeFile(temporary, text);
        replaceFile(temporary, path);
    } catch (...) {
        DeleteFileW(temporary.wstring().c_str());
        throw;
    }
}
