/*
 * Thin Win32 helpers for whole-file access. FileHandle closes its handle once. configError formats
 * a failure with the quoted path and the system error code, and two predicates sort error codes
 * into "no file there" and "held open by another program". The read and write loops work from the
 * handle's current position, so callers seek first, and they leave GetLastError set when they
 * return false.
 */
#include "controller/ConfigFileIo.h"

#include <algorithm>

#include "controller/TextUtils.h"

bool FileHandle::close() {
    if (!valid())
        return true;
    // The handle is marked invalid even when CloseHandle fails, so the destructor never closes it
    // a second time.
    bool closed = CloseHandle(handle_) != 0;
    handle_ = INVALID_HANDLE_VALUE;
    return closed;
}

std::runtime_error configError(const std::string& what, const std::filesystem::path& path,
                               DWORD error) {
    return std::runtime_error(what + " " + quotedPathText(path.u8string()) + " (error " +
                              std::to_string(error) + ")");
}

bool isNotFound(DWORD error) {
    return error == ERROR_FILE_NOT_FOUND || error == ERROR_PATH_NOT_FOUND ||
           error == ERROR_INVALID_NAME || error == ERROR_BAD_PATHNAME ||
           error == ERROR_INVALID_DRIVE;
}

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

bool writeAll(HANDLE file, const std::string& text) {
    size_t written = 0;
    while (written < text.size()) {
        // Pieces of at most 1 MiB fit a DWORD count: 3,500,000 bytes go as three writes of
        // 1,048,576 and one of 354,272.
        DWORD chunk = DWORD(std::min<size_t>(text.size() - written, 1u << 20));
        DWORD done = 0;
        if (!WriteFile(file, text.data() + written, chunk, &done, nullptr))
            return false;
        // A successful write of zero bytes would loop forever, so it is treated as a failure.
        if (done == 0) {
            SetLastError(ERROR_WRITE_FAULT);
            return false;
        }
        written += done;
    }
    return true;
}

bool readAll(HANDLE file, std::string& text, size_t most) {
    char buffer[16384];
    while (text.size() <= most) {
        // One byte past `most` at the most: enough to tell that there is more.
        size_t room = most - text.size();
        // With most = 20000, the first read asks for 16384 and the next for 3617. A longer file
        // thus stops at 20001 bytes, which tells the caller it went past the bound.
        DWORD wanted = room >= sizeof buffer ? DWORD(sizeof buffer) : DWORD(room + 1);
        DWORD done = 0;
        if (!ReadFile(file, buffer, wanted, &done, nullptr))
            return false;
        // Zero bytes read means the end of the file.
        if (done == 0)
            return true;
        text.append(buffer, done);
    }
    return true;
}
