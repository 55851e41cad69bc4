#include "controller/TextUtils.h"

#include <cctype>

std::string removeWhitespace(const std::string& text) {
    std::string result;
    for (char c : text)
        if (!std::isspace(static_cast<unsigned char>(c)))
            result += c;
    return result;
}

std::string stripWhitespace(const std::string& text, bool remove) {
    return remove ? removeWhitespace(text) : text;
}

#include <windows.h>

wchar_t* multiByteToWideAlloc(const char* text, uint32_t codePage) {
    int size = MultiByteToWideChar(codePage, 0, text, -1, nullptr, 0);
    wchar_t* result = new wchar_t[size > 0 ? size : 1]();
    if (size > 0)
        MultiByteToWideChar(codePage, 0, text, -1, result, size);
    return result;
}
