#include "controller/ProgramFile.h"

#include <windows.h>

#include <cwchar>
#include <cwctype>
#include <filesystem>

#include "controller/TextUtils.h"

namespace {

constexpr wchar_t kVerbatimPrefix[] = L"\\\\?\\";
constexpr wchar_t kVerbatimUncPrefix[] = L"\\\\?\\UNC\\";

bool startsWith(const std::wstring& text, const wchar_t* prefix) {
    return text.compare(0, std::wcslen(prefix), prefix) == 0;
}

bool isAsciiLetter(wchar_t c) {
    return (c >= L'A' && c <= L'Z') || (c >= L'a' && c <= L'z');
}

// A path the system would not read as written: a U+0000 ends it early for the file
// system while the rest still counts for its extension, a ':' past the drive names a
// stream, and the others are not allowed in names (or are wildcards).
bool holdsOnlyNameCharacters(const std::wstring& path) {
    for (size_t i = 0; i < path.size(); ++i) {
        wchar_t c = path[i];
        if (c < 0x20)
            return false;
        switch (c) {
        case L'<':
        case L'>':
        case L'"':
        case L'|':
        case L'?':
        case L'*':
            return false;
        case L':':
            if (i != 1 || !isAsciiLetter(path[0]))
                return false;
            break;
        default:
            break;
        }
    }
    return true;
}

bool isSeparator(wchar_t c) {
    return c == L'\\' || c == L'/';
}

// "\\?\" and "\\.\" in any spelling of their separators, or alone: what follows is a name
// of the system's object namespace, not a path of the file system.
bool isDeviceOrVerbatimPath(const std::wstring& path) {
    return path.size() >= 3 && isSeparator(path[0]) && isSeparator(path[1]) &&
           (path[2] == L'?' || path[2] == L'.') && (path.size() == 3 || isSeparator(path[3]));
}

// "\\?\UNC\server\share\..." without its prefix: "\\server\share\...". "" unless it names
// both a server and a share.
std::wstring uncPathOf(const std::wstring& verbatim) {
    std::wstring path = L"\\\\" + verbatim.substr(std::wcslen(kVerbatimUncPrefix));
    size_t serverEnd = path.find(L'\\', 2);
    if (serverEnd == 2 || serverEnd == std::wstring::npos || serverEnd + 1 == path.size() ||
        path[serverEnd + 1] == L'\\')
        return std::wstring();
    return path;
}

// The file-system path a program path names, in the form every path is read in. A verbatim
// path names one only as "\\?\X:\..." (the drive's path) or "\\?\UNC\server\share\..."
// (the share's); with its prefix taken off, any other one (GLOBALROOT, a volume's name, a
// device, a bare name) would be read against the host's current folder, which it never
// names: it, and every "\\.\" form, names no program file (""). Other paths as they are.
std::wstring fileSystemPathOf(const std::wstring& path) {
    if (!isDeviceOrVerbatimPath(path))
        return path;
    if (!startsWith(path, kVerbatimPrefix))
        return std::wstring();
    std::wstring rest = path.substr(std::wcslen(kVerbatimPrefix));
    std::wstring named;
    if (rest.size() >= 3 && isAsciiLetter(rest[0]) && rest[1] == L':' && rest[2] == L'\\')
        named = rest;
    else if (_wcsnicmp(path.c_str(), kVerbatimUncPrefix, std::wcslen(kVerbatimUncPrefix)) == 0)
        named = uncPathOf(path);
    // A server named "." or "?" would make it a device path again.
    return isDeviceOrVerbatimPath(named) ? std::wstring() : named;
}

// The system's own reading of a path: against the current folder, trailing dots and
// spaces taken off, "." and ".." folded. "" when it fails.
std::wstring fullPathName(const std::wstring& path) {
    std::wstring full(MAX_PATH, L'\0');
    for (int tries = 0; tries < 3; ++tries) {
        DWORD length = GetFullPathNameW(path.c_str(), DWORD(full.size()), &full[0], nullptr);
        if (length == 0)
            return std::wstring();
        if (length < full.size()) {
            full.resize(length);
            return full;
        }
        full.resize(length); // the current folder may have changed between the calls
    }
    return std::wstring();
}

// Every short (8.3) name in the path replaced by the long one. The path as it is when
// that cannot be done (a missing file: the check that follows tells).
std::wstring longPathName(const std::wstring& full) {
    // Past MAX_PATH the call needs the verbatim form, which the full path can take now.
    bool verbatim = full.size() >= MAX_PATH && full.size() > 2 && full[1] == L':';
    std::wstring asked = verbatim ? kVerbatimPrefix + full : full;
    std::wstring result(asked.size() + MAX_PATH, L'\0');
    for (int tries = 0; tries < 3; ++tries) {
        DWORD length = GetLongPathNameW(asked.c_str(), &result[0], DWORD(result.size()));
        if (length == 0)
            return full;
        if (length < result.size()) {
            result.resize(length);
            if (verbatim && startsWith(result, kVerbatimPrefix))
                result.erase(0, std::wcslen(kVerbatimPrefix));
            return result;
        }
        result.resize(length);
    }
    return full;
}

} // namespace

std::string resolveProgramFile(const std::string& programPath) {
    std::wstring path = fileSystemPathOf(utf8ToWide(programPath));
    if (path.empty() || !holdsOnlyNameCharacters(path))
        return std::string();
    std::wstring full = fullPathName(path);
    if (full.empty())
        return std::string();
    std::filesystem::path file(longPathName(full));
    // Throws for anything but a missing file or folder, like the rest of the request.
    if (!std::filesystem::is_regular_file(file))
        return std::string();
    return file.u8string();
}

bool isBatchFileName(const std::wstring& resolvedPath) {
    std::wstring extension = std::filesystem::path(resolvedPath).extension().wstring();
    for (wchar_t& c : extension)
        c = wchar_t(std::towlower(c));
    return extension == L".bat" || extension == L".cmd";
}
