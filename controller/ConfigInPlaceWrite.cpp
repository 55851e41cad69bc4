#include "controller/ConfigInPlaceWrite.h"

#include "controller/ConfigFileIo.h"

bool writeAt(HANDLE file, size_t offset, const std::string& bytes) {
    DWORD done = 0;
    if (!seekTo(file, offset) ||
        !WriteFile(file, bytes.data(), DWORD(bytes.size()), &done, nullptr))
        return false;
    if (done != bytes.size()) {
        SetLastError(ERROR_WRITE_FAULT);
        return false;
    }
    return true;
}

bool cutAt(HANDLE file, size_t length) {
    return setLength(file, length);
}

InPlaceFileChanges g_inPlaceChanges = {writeAt, cutAt};

InPlaceWrite writeConfigInPlace(const std::filesystem::path& path, const std::string& text) {
    FileHandle file(CreateFileW(path.wstring().c_str(), GENERIC_READ | GENERIC_WRITE,
                                FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr,
                                OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr));
    if (!file.valid()) {
        DWORD error = GetLastError();
        // Gone meanwhile: the next replace will find no file in its way.
        if (isHeldOpen(error) || isNotFound(error))
            return InPlaceWrite::held;
        throw configError("cannot open", path, error);
    }
    std::string old;
    if (!readAll(file.get(), old)) {
        DWORD error = GetLastError();
        if (isHeldOpen(error))
            return InPlaceWrite::held;
        throw configError("cannot read", path, error);
    }
    // Grow first, so a full disk fails before any byte of the old text has changed.
    bool written = (text.size() <= old.size() || g_inPlaceChanges.cut(file.get(), text.size())) &&
                   g_inPlaceChanges.write(file.get(), 0, text) &&
                   g_inPlaceChanges.cut(file.get(), text.size()) && FlushFileBuffers(file.get());
    if (written)
        return InPlaceWrite::written;
    DWORD error = GetLastError();
    if (g_inPlaceChanges.write(file.get(), 0, old))
        g_inPlaceChanges.cut(file.get(), old.size());
    FlushFileBuffers(file.get());
    if (isHeldOpen(error))
        return InPlaceWrite::held;
    throw configError("cannot write", path, error);
}
