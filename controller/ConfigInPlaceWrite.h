// The configuration store's fallback write: into the file itself, for when another program
// holds it open and the atomic replace is refused.
#pragma once

#include <windows.h>

#include <cstddef>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>

enum class InPlaceWrite {
    written,
    held,   // this open or write was refused too: try again later; the old text is whole
    changed // the file no longer holds the text expected: nothing was written
};

// Writes `text` into the file through `file`, which was just read to hold `old`, so that
// between any two of its changes the file holds the old or the new text, maybe followed
// by spaces. After a failed step the old text is put back. `othersMayWrite`: the handle
// shares writing, so another program's save may mix with the text; the file is then read
// back as writeConfigInPlace does. Throws as writeConfigInPlace does.
InPlaceWrite writeInPlaceOver(HANDLE file, const std::filesystem::path& path,
                              const std::string& old, const std::string& text, bool othersMayWrite);

// Rewrites the file through a handle that shares reading and writing, so that between
// any two of its changes the file holds the old or the new text, maybe followed by
// spaces, unless another program writes it meanwhile. After a failed step the old text
// is put back. The file is read back at the end: a mix with another program's save is
// written over again, a few times at most. Throws on a failure that is not a refusal, at
// once when the old text cannot be put back, and when the file still does not parse: the
// result is "written" only while the file holds whole JSON.
//
// With `expected`, the text the change was made over: a file that holds another text
// (another program saved it meanwhile) has the change made afresh over that text by
// `remake`, and the result written at once, so the other program's save is kept without a
// new read; without `remake`, or when it gives nothing (the text cannot take the change
// now: empty in the middle of a save, or no JSON), the file is left alone: "changed".
using RemakeChange = std::function<std::optional<std::string>(const std::string& now)>;
InPlaceWrite writeConfigInPlace(const std::filesystem::path& path, const std::string& newText,
                                const std::string* expected = nullptr,
                                const RemakeChange* remake = nullptr);

// Writes `bytes` at `offset` in one WriteFile call; on failure GetLastError tells why.
bool writeAt(HANDLE file, size_t offset, const std::string& bytes);

// Sets the file's length in one call; on failure GetLastError tells why.
bool cutAt(HANDLE file, size_t length);

// The calls by which writeConfigInPlace changes the file, one system call each: writeAt
// and cutAt, or what a test puts in their place to make a step fail or to know when the
// file is being changed.
struct InPlaceFileChanges {
    bool (*write)(HANDLE file, size_t offset, const std::string& bytes);
    bool (*cut)(HANDLE file, size_t length);
};
extern InPlaceFileChanges g_inPlaceChanges;
