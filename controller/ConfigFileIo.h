// Win32 file calls of the configuration store: whole-file reads and writes on handles
// that share access with the companion, and the errors that tell a file held open by
// another program from one that is missing.
#pragma once

#include <windows.h>

#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <stdexcept>
#include <string>

class FileHandle {
  public:
    explicit FileHandle(HANDLE handle) : handle_(handle) {}
    ~FileHandle() { close(); }
    FileHandle(const FileHandle&) = delete;
    FileHandle& operator=(const FileHandle&) = delete;
    bool valid() const { return handle_ != INVALID_HANDLE_VALUE; }
    HANDLE get() const { return handle_; }
    bool close();

  private:
    HANDLE handle_;
};

// "<what> <quoted path> (error <code>)"
std::runtime_error configError(const std::string& what, const std::filesystem::path& path,
                               DWORD error);

// Errors that say no file can be at that path (a name no file can have included).
bool isNotFound(DWORD error);

// Errors of a file that another program holds open in a way that excludes this access.
bool isHeldOpen(DWORD error);

bool seekTo(HANDLE file, size_t offset);
bool setLength(HANDLE file, size_t length);

// Writes all of `text` at the file's position; on failure GetLastError tells why.
bool writeAll(HANDLE file, const std::string& text);

// Reads from the file's position to its end, or until `text` holds `most` bytes and one
// more; on failure GetLastError tells why.
bool readAll(HANDLE file, std::string& text, size_t most = SIZE_MAX);
