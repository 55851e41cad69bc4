/*
 * Holds text helpers: splitting and whitespace removal on byte strings, a UTF-8 form check, and
 * conversions between UTF-8, the ANSI code page and UTF-16 through the Windows conversion calls.
 * The std::string forms return owned strings and give empty ones on failure. The two Alloc forms
 * return new[] arrays that the caller frees with delete[], and these are zero-terminated even when
 * the conversion fails.
 */
#include "controller/TextUtils.h"

#include <cctype>
#include <cstring>
#include <cwchar>
#include <memory>

#include <windows.h>

std::vector<std::string> splitString(const std::string& text, const std::string& delimiter) {
    // An empty delimiter would match at every position, so the whole text comes back as the only
    // part.
    if (delimiter.empty())
        return {text};
    std::vector<std::string> parts;
    std::string::size_type position = 0;
    // Example: "a,,b" split on "," gives "a", "", "b"; a text without the delimiter gives itself,
    // and "" gives one empty part.
    for (;;) {
        std::string::size_type found = text.find(delimiter, position);
        if (found == std::string::npos)
            break;
        parts.push_back(text.substr(position, found - position));
        position = found + delimiter.size();
    }
    parts.push_back(text.substr(position));
    return parts;
}

std::string removeWhitespace(const std::string& text) {
    std::string result;
    result.reserve(text.size());
    for (char c : text)
        if (!std::isspace(static_cast<unsigned char>(c)))
            result += c;
    return result;
}

std::string stripWhitespace(const std::string& text, bool remove) {
    return remove ? removeWhitespace(text) : text;
}

bool isValidUtf8(const char* text) {
    const auto* bytes = reinterpret_cast<const unsigned char*>(text);
    while (*bytes != 0) {
        unsigned char lead = *bytes;
        int following;
        // Example: lead C3 matches 110xxxxx, so one continuation byte must follow, and C3 A9
        // advances the scan by two. A lead such as F8, or a stray continuation byte such as 80,
        // matches no pattern and fails.
        if (lead < 0x80)
            following = 0;
        else if ((lead & 0xE0) == 0xC0)
            following = 1;
        else if ((lead & 0xF0) == 0xE0)
            following = 2;
        else if ((lead & 0xF8) == 0xF0)
            following = 3;
        else
            return false;
        // The terminating NUL fails this test, so the scan never passes it.
        for (int i = 1; i <= following; ++i)
            if ((bytes[i] & 0xC0) != 0x80)
                return false;
        bytes += following + 1;
    }
    return true;
}

namespace {

// Converts through UTF-16; with flags 0 Windows replaces what it cannot represent.
std::string convertCodePage(const std::string& text, UINT from, UINT to) {
    // A length of -1 makes both counts include the terminator, so the buffers hold it and
    // std::string stops there; text holding a NUL converts only up to it.
    int wideCount = MultiByteToWideChar(from, 0, text.c_str(), -1, nullptr, 0);
    if (wideCount <= 0)
        return std::string();
    std::unique_ptr<wchar_t[]> wide(new wchar_t[wideCount]());
    MultiByteToWideChar(from, 0, text.c_str(), -1, wide.get(), wideCount);
    int byteCount = WideCharToMultiByte(to, 0, wide.get(), -1, nullptr, 0, nullptr, nullptr);
    if (byteCount <= 0)
        return std::string();
    std::unique_ptr<char[]> bytes(new char[byteCount]());
    WideCharToMultiByte(to, 0, wide.get(), -1, bytes.get(), byteCount, nullptr, nullptr);
    return std::string(bytes.get());
}

} // namespace

std::string ansiToUtf8(const std::string& text) {
    return convertCodePage(text, CP_ACP, CP_UTF8);
}

std::string utf8ToAnsi(const std::string& text) {
    return convertCodePage(text, CP_UTF8, CP_ACP);
}

wchar_t* multiByteToWideAlloc(const char* text, uint32_t codePage) {
    // Here the counts exclude the terminator, so one extra element is allocated and zeroed; empty
    // or unconvertible text yields a one-element empty string.
    int length = int(std::strlen(text));
    int count = length > 0 ? MultiByteToWideChar(codePage, 0, text, length, nullptr, 0) : 0;
    if (count < 0)
        count = 0;
    wchar_t* result = new wchar_t[count + 1]();
    if (count > 0)
        MultiByteToWideChar(codePage, 0, text, length, result, count);
    result[count] = 0;
    return result;
}

char* wideToMultiByteAlloc(const wchar_t* text, uint32_t codePage) {
    int length = int(std::wcslen(text));
    int count = length > 0
                    ? WideCharToMultiByte(codePage, 0, text, length, nullptr, 0, nullptr, nullptr)
                    : 0;
    if (count < 0)
        count = 0;
    char* result = new char[count + 1]();
    if (count > 0)
        WideCharToMultiByte(codePage, 0, text, length, result, count, nullptr, nullptr);
    result[count] = 0;
    return result;
}

std::string wideToUtf8(const wchar_t* text) {
    int length = int(std::wcslen(text));
    if (length == 0)
        return std::string();
    int count = WideCharToMultiByte(CP_UTF8, 0, text, length, nullptr, 0, nullptr, nullptr);
    if (count <= 0)
        return std::string();
    std::string result(size_t(count), '\0');
    WideCharToMultiByte(CP_UTF8, 0, text, length, &result[0], count, nullptr, nullptr);
    return result;
}

std::wstring utf8ToWide(const std::string& text) {
    if (text.empty())
        return std::wstring();
    // The explicit size, not a terminator, bounds the input, so embedded NULs are converted too.
    int count = MultiByteToWideChar(CP_UTF8, 0, text.data(), int(text.size()), nullptr, 0);
    if (count <= 0)
        return std::wstring();
    std::wstring result(size_t(count), L'\0');
    MultiByteToWideChar(CP_UTF8, 0, text.data(), int(text.size()), &result[0], count);
    return result;
}

// Example: C:\a"b becomes "C:\\a\"b" with the surrounding quotes; only backslash and double quote
// are escaped.
std::string quotedPathText(const std::string& utf8Path) {
    std::string quoted = "\"";
    for (char c : utf8Path) {
        if (c == '"' || c == '\\')
            quoted += '\\';
        quoted += c;
    }
    quoted += '"';
    return quoted;
}
