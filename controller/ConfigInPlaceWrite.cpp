#include "controller/ConfigInPlaceWrite.h"

#include <algorithm>

#include "controller/ConfigFileIo.h"

namespace {

// `text` followed by spaces up to `length`, which is at least its size.
std::string paddedTo(const std::string& text, size_t length) {
    std::string padded = text;
    padded.resize(length, ' ');
    return padded;
}

} // namespace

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

// At every moment the file holds the old text or the new one, possibly followed by
// spaces, which a JSON reader skips: grow by appending spaces to the old text, write the
// new text padded to the file's length in one write, then cut the spaces. A reader (or a
// crash) between two steps finds whole JSON.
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
    if (text.size() > MAXDWORD)
        throw configError("too long a text for", path, ERROR_INVALID_PARAMETER);
    const size_t length = std::max(old.size(), text.size());

    // Growing first, so a full disk fails before any byte of the old text has changed.
    // Failing, it leaves the old text followed by some spaces: still the old JSON.
    if (text.size() > old.size() &&
        !g_inPlaceChanges.write(file.get(), old.size(),
                                std::string(text.size() - old.size(), ' '))) {
        DWORD error = GetLastError();
        g_inPlaceChanges.cut(file.get(), old.size());
        if (isHeldOpen(error))
            return InPlaceWrite::held;
        throw configError("cannot write", path, error);
    }

    if (!g_inPlaceChanges.write(file.get(), 0, paddedTo(text, length)) ||
        !FlushFileBuffers(file.get())) {
        DWORD error = GetLastError();
        // Part of the new text may be in: the old text goes back the same way. When it
        // cannot, the file is damaged and the write has failed; trying again would read
        // the damage as the old text.
        if (!g_inPlaceChanges.write(file.get(), 0, paddedTo(old, length)))
            throw configError("cannot put back the old text of", path, GetLastError());
        g_inPlaceChanges.cut(file.get(), old.size());
        FlushFileBuffers(file.get());
        if (isHeldOpen(error))
            return InPlaceWrite::held;
        throw configError("cannot write", path, error);
    }

    // The new text is in. Spaces that cannot be cut leave it whole all the same.
    if (length > text.size() && g_inPlaceChanges.cut(file.get(), text.size()))
        FlushFileBuffers(file.get());
    return InPlaceWrite::written;
}
