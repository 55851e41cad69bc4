// Text helpers: splitting, white space, UTF-8 checks and code-page conversions.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

std::vector<std::string> splitString(const std::string& text, const std::string& delimiter);
std::string removeWhitespace(const std::string& text);
std::string stripWhitespace(const std::string& text, bool remove);
bool isValidUtf8(const char* text);
std::string ansiToUtf8(const std::string& text);
std::string utf8ToAnsi(const std::string& text);
// Buffers owned by the caller, released with delete[].
wchar_t* multiByteToWideAlloc(const char* text, uint32_t codePage);
char* wideToMultiByteAlloc(const wchar_t* text, uint32_t codePage);
std::string wideToUtf8(const wchar_t* text);
