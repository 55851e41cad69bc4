#include "controller/ConfigInPlaceWrite.h"

#include <algorithm>
#include <stdexcept>

#include <nlohmann/json.hpp>

#include "controller/ConfigBounds.h"
#include "controller/ConfigFileIo.h"
#include "controller/TextUtils.h"

namespace {

// How many times the whole text is written again over another program's save that came
// between (see writeConfigInPlace) before the write is given up as failed.
constexpr int kMostRewrites = 3;

// `text` followed by spaces up to `length`, which is at least its size.
std::string paddedTo(const std::string& text, size_t length) {
    std::string padded = text;
    padded.resize(length, ' ');
    return padded;
}

// What every reader of the file can parse. A NUL counts as damage: the file gets one when
// it is cut longer than another program's save left it, and the JSON library would take it
// for the end of its input.
bool isWholeJson(const std::string& text) {
    try {
        parseConfigText(text);
        return true;
    } catch (const nlohmann::json::exception&) {
        return false;
    }
}

// Puts the old text back after a failed write of the new one, or throws: the file is
// damaged and the write has failed, since trying again would read the damage as the old
// text. An empty old text is put back by a cut alone: spaces would be neither.
void putBack(HANDLE file, const std::filesystem::path& path, const std::string& old,
             size_t length) {
    if (old.empty()) {
        if (!g_inPlaceChanges.cut(file, 0))
            throw configError("cannot put back the old text of", path, GetLastError());
    } else {
        if (!g_inPlaceChanges.write(file, 0, paddedTo(old, length)))
            throw configError("cannot put back the old text of", path, GetLastError());
        // Spaces that cannot be cut leave the old text whole all the same.
        g_inPlaceChanges.cut(file, old.size());
    }
    FlushFileBuffers(file);
}

// Reads the file back after the write. Another program (the companion) may have saved the
// file between the read of the old text and the write, or between the write and the cut:
// what is left is then a mix of both texts. While it is, the whole text goes in again
// over all of the file and the rest is cut. Whole JSON that is not ours is a save that
// came after ours, and wins.
void rewriteWhileMixed(HANDLE file, const std::filesystem::path& path, const std::string& text) {
    for (int rewrites = 0;; ++rewrites) {
        std::string now;
        if (!seekTo(file, 0) || !readAll(file, now))
            throw configError("cannot read back", path, GetLastError());
        if (isWholeJson(now))
            return;
        if (rewrites == kMostRewrites)
            throw std::runtime_error("another program's saves keep mixing with the text of " +
                                     quotedPathText(path.u8string()));
        if (!g_inPlaceChanges.write(file, 0, paddedTo(text, std::max(now.size(), text.size()))) ||
            !g_inPlaceChanges.cut(file, text.size()) || !FlushFileBuffers(file))
            throw configError("cannot write", path, GetLastError());
    }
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

// Without another writer, the file holds the old text or the new one, possibly followed by
// spaces, which a JSON reader skips, after every change: grow by appending spaces to a
// non-empty old text, write the new text padded to the file's length in one write, then
// cut the spaces. So a reader between two changes, or the process dying there, finds
// whole JSON; an empty old file takes the new text in one write. A system crash is not
// covered: the system may keep some changes, or some blocks of one, and not others.
InPlaceWrite writeInPlaceOver(HANDLE file, const std::filesystem::path& path,
                              const std::string& old, const std::string& text,
                              bool othersMayWrite) {
    if (text.size() > MAXDWORD)
        throw configError("too long a text for", path, ERROR_INVALID_PARAMETER);
    const size_t length = std::max(old.size(), text.size());

    // Growing first, so a full disk fails before any byte of the old text has changed.
    // Failing, it leaves the old text followed by some spaces: still the old JSON.
    if (!old.empty() && text.size() > old.size() &&
        !g_inPlaceChanges.write(file, old.size(), std::string(text.size() - old.size(), ' '))) {
        DWORD error = GetLastError();
        g_inPlaceChanges.cut(file, old.size());
        if (isHeldOpen(error))
            return InPlaceWrite::held;
        throw configError("cannot write", path, error);
    }

    if (!g_inPlaceChanges.write(file, 0, paddedTo(text, length)) || !FlushFileBuffers(file)) {
        DWORD error = GetLastError();
        // Part of the new text may be in: the old text goes back the same way.
        putBack(file, path, old, length);
        if (isHeldOpen(error))
            return InPlaceWrite::held;
        throw configError("cannot write", path, error);
    }

    // The new text is in. Spaces that cannot be cut leave it whole all the same.
    if (length > text.size() && g_inPlaceChanges.cut(file, text.size()))
        FlushFileBuffers(file);
    if (othersMayWrite)
        rewriteWhileMixed(file, path, text);
    return InPlaceWrite::written;
}

InPlaceWrite writeConfigInPlace(const std::filesystem::path& path, const std::string& newText,
                                const std::string* expected, const RemakeChange* remake) {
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
    std::string text = newText;
    if (expected != nullptr && old != *expected) {
        std::optional<std::string> remade = remake != nullptr ? (*remake)(old) : std::nullopt;
        if (!remade)
            return InPlaceWrite::changed;
        text = std::move(*remade);
    }
    return writeInPlaceOver(file.get(), path, old, text, true);
}
