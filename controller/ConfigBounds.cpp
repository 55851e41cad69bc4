#include "controller/ConfigBounds.h"

#include <cstring>
#include <stdexcept>

#include "controller/LogText.h"

namespace {

// Bytes of a number or of true, false and null: outside strings, a run of them is one value.
bool isScalarByte(char c) {
    return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || c == '+' ||
           c == '-' || c == '.';
}

} // namespace

std::string configTextFault(const std::string& text) {
    if (std::memchr(text.data(), '\0', text.size()) != nullptr)
        return "a NUL byte";
    size_t depth = 0, values = 0;
    bool inScalar = false;
    bool inString = false;
    for (size_t i = 0; i < text.size(); ++i) {
        char c = text[i];
        if (inString) {
            if (c == '\\')
                ++i;
            else if (c == '"')
                inString = false;
            continue;
        }
        if (isScalarByte(c)) {
            if (!inScalar)
                ++values;
            inScalar = true;
            continue;
        }
        inScalar = false;
        switch (c) {
        case '"':
            inString = true;
            ++values;
            break;
        case '[':
        case '{':
            ++values;
            if (++depth > kMaxConfigDepth)
                return "nested deeper than " + std::to_string(kMaxConfigDepth) + " levels";
            break;
        case ']':
        case '}':
            if (depth > 0)
                --depth;
            break;
        case ':': // the string before it was a key
            if (values > 0)
                --values;
            break;
        default:
            break;
        }
    }
    if (values > kMaxConfigValues)
        return "more than " + std::to_string(kMaxConfigValues) + " values";
    return std::string();
}

nlohmann::json parseConfigText(const std::string& text) {
    return readJsonText(text, kMaxConfigDepth, kMaxConfigValues);
}

void refuseConfigTextOver(size_t bytes, const char* what) {
    if (bytes <= kMaxConfigBytes)
        return;
    std::string why = std::string(what) + " of " + std::to_string(bytes) +
                      " bytes is longer than the " + std::to_string(kMaxConfigBytes) +
                      " bytes a configuration may hold";
    // Logged as a failed write is: the request or work item it served fails without a
    // word of its own.
    logLine("write config error: ", why);
    throw std::length_error(why);
}
