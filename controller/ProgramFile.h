// Which file a program path names, as the system will open it, and what kind of file that
// is. The tool runner and the launcher decide on this name, so the file checked, the file
// started and the name looked for among running programs are one.
#pragma once

#include <string>

// The full path of the file a program path names, resolved once against the current
// folder (no search, no environment strings), as the system normalises it (trailing dots
// and spaces of a name taken off, "." and ".." folded) and with every folder and file in
// its long form (an 8.3 short name named in full). A verbatim path is never read against
// the current folder: "\\?\X:\..." names "X:\..." and "\\?\UNC\server\share\..." names
// "\\server\share\..."; every other "\\?\" or "\\.\" form (GLOBALROOT, a volume's name, a
// device, a bare name) names no program file. "" when that is no existing regular file
// (an empty path, a folder, a device, a missing file) or when the path holds a character
// no file name can hold (U+0000, a control character, < > " | ? *, a ':' past the drive),
// since the system would read such a path as another one. Throws
// std::filesystem::filesystem_error when the file cannot be looked at for any other reason.
std::string resolveProgramFile(const std::string& programPath);

// Whether the system runs the file through the command processor (.bat, .cmd, in any
// letter case), judged on a name resolveProgramFile gave.
bool isBatchFileName(const std::wstring& resolvedPath);
