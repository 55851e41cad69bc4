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
