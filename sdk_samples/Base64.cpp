/*
 * Encodes bytes three at a time into four characters of either the standard or the URL-safe
 * alphabet, padding a short tail, with wrappers that break the text into lines. The decoder
 * accepts both alphabets and both padding characters. It works in groups of four and stops a group
 * at padding or at the end of the text.
 */
#include "sdk_samples/Base64.h"

#include <stdexcept>

namespace {

const char* const kAlphabets[2] = {
    "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/",
    "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789-_"};
// Indexed like kAlphabets, so each alphabet has its own padding character.
const char kPadding[2] = {'=', '.'};

bool IsPadding(char c) {
    return c == '=' || c == '.';
}

} // namespace

// Example: "Ma" (0x4D, 0x61) gives 19, 22 and 4, so "TWE" plus one pad, "TWE=".
std::string Base64EncodeBytes(const void* data, uint64_t length, bool urlSafe) {
    const char* alphabet = kAlphabets[urlSafe ? 1 : 0];
    const char pad = kPadding[urlSafe ? 1 : 0];
    const auto* b = static_cast<const unsigned char*>(data);
    std::string out;
    // Each started group of three bytes becomes four characters, so this is the exact output size.
    out.reserve(size_t((length + 2) / 3 * 4));
    uint64_t i = 0;
    for (; i + 3 <= length; i += 3) {
        out += alphabet[b[i] >> 2];
        out += alphabet[((b[i] & 3) << 4) | (b[i + 1] >> 4)];
        out += alphabet[((b[i + 1] & 15) << 2) | (b[i + 2] >> 6)];
        out += alphabet[b[i + 2] & 63];
    }
    // A two-byte tail gives three characters and one pad, a one-byte tail gives two and two pads,
    // and no tail adds nothing.
    if (length - i == 2) {
        out += alphabet[b[i] >> 2];
        out += alphabet[((b[i] & 3) << 4) | (b[i + 1] >> 4)];
        out += alphabet[(b[i + 1] & 15) << 2];
        out += pad;
    } else if (length - i == 1) {
        out += alphabet[b[i] >> 2];
        out += alphabet[(b[i] & 3) << 4];
        out += pad;
        out += pad;
    }
    return out;
}

std::string Base64Encode(std::string data, bool urlSafe) {
    return Base64EncodeBytes(data.data(), data.size(), urlSafe);
}

std::string Base64EncodePem(std::string data) {
    return InsertLineBreaks(Base64Encode(std::move(data), false), 64);
}

std::string Base64EncodeMime(std::string data) {
    return InsertLineBreaks(Base64Encode(std::move(data), false), 76);
}

// A zero line length returns the text unchanged. Example: 130 characters at 64 give 64, a break,
// 64, a break and 2, for 132 = 130 + 129 / 64.
std::string InsertLineBreaks(std::string text, uint64_t lineLength) {
    if (text.size() <= lineLength || lineLength == 0)
        return text;
    // One pass into a string of the final size: inserting each break in place would move
    // the rest of the text once per line.
    const size_t n = text.size();
    const size_t line = size_t(lineLength);
    std::string out;
    out.reserve(n + (n - 1) / line);
    out.append(text, 0, line);
    for (size_t at = line; at < n; at += line) {
        out += '\n';
        out.append(text, at, line);
    }
    return out;
}

// Maps both alphabets at once: '+' and '-' are 62, '/' and '_' are 63. Padding and anything else
// throw.
unsigned Base64CharValue(char c) {
    const auto u = static_cast<unsigned char>(c);
    if (u >= 'A' && u <= 'Z')
        return u - 'A';
    if (u >= 'a' && u <= 'z')
        return u - 'a' + 26;
    if (u >= '0' && u <= '9')
        return u - '0' + 52;
    if (u == '+' || u == '-')
        return 62;
    if (u == '/' || u == '_')
        return 63;
    throw std::runtime_error("Input is not valid base64-encoded data.");
}

// Removes only '\n', not '\r', then decodes the result in one recursive call. The total length
// need not be a multiple of four. Example: "TWE=" gives a = 19 and b = 22, so 0x4D; c = 4, so
// 0x61; then the pad ends the group, giving "Ma".
std::string Base64Decode(std::string text, bool removeLineBreaks) {
    if (text.empty())
        return "";
    if (removeLineBreaks) {
        std::string copy;
        copy.reserve(text.size());
        for (char c : text)
            if (c != '\n')
                copy += c;
        return Base64Decode(std::move(copy), false);
    }
    std::string out;
    out.reserve(text.size() / 4 * 3);
    const size_t n = text.size();
    for (size_t i = 0; i < n; i += 4) {
        // A group of one character has no second one: it reads as NUL and is rejected.
        const unsigned b = Base64CharValue(i + 1 < n ? text[i + 1] : '\0');
        const unsigned a = Base64CharValue(text[i]);
        out += char((a << 2) | (b >> 4));
        // Padding is tested before Base64CharValue, which would throw on it.
        if (i + 2 >= n || IsPadding(text[i + 2]))
            continue;
        const unsigned c = Base64CharValue(text[i + 2]);
        out += char(((b & 15) << 4) | (c >> 2));
        if (i + 3 >= n || IsPadding(text[i + 3]))
            continue;
        out += char(((c & 3) << 6) | Base64CharValue(text[i + 3]));
    }
    return out;
}
