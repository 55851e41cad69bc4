// Text helpers: splitting, white space, UTF-8 checks and code-page conversions.
// Inside the plug-in text is UTF-8; the "ansi" functions take or give the system's active
// ANSI code page. None keeps state, so all are safe on any thread.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

// The parts between occurrences of the delimiter, always at least one. An empty
// delimiter gives the whole text as the only part.
std::vector<std::string> splitString(const std::string& text, const std::string& delimiter);
std::string removeWhitespace(const std::string& text);
std::string stripWhitespace(const std::string& text, bool remove);
// Checks the shape of the sequences only (overlong forms and surrogates pass).
bool isValidUtf8(const char* text);
std::string ansiToUtf8(const std::string& text);
std::string utf8ToAnsi(const std::string& text);
// Buffers owned by the caller, released with delete[].
wchar_t* multiByteToWideAlloc(const char* text, uint32_t codePage);
char* wideToMultiByteAlloc(const wchar_t* text, uint32_t codePage);
// Surrogate pairs become one four-byte sequence; a lone surrogate becomes U+FFFD.
std::string wideToUtf8(const wchar_t* text);
std::wstring utf8ToWide(const std::string& text);

// A path as log lines show it: between double quotes, with a backslash before every
// double quote and every backslash inside.
std::string quotedPathText(const std::string& utf8Path);
