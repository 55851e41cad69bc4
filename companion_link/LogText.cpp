/*
 * Copies text byte by byte, turning each control byte into a four-character \xNN escape in
 * lowercase hex.
 */
#include "companion_link/LogText.h"

std::string escapeControlBytes(std::string_view text) {
    static const char kHex[] = "0123456789abcdef";
    std::string out;
    out.reserve(text.size());
    for (char c : text) {
        unsigned char byte = static_cast<unsigned char>(c);
        if (byte < 0x20 || byte == 0x7f) {
            out += "\\x";
            // High nibble, then low: byte 0x1b becomes \x1b.
            out += kHex[byte >> 4];
            out += kHex[byte & 0xf];
        } else {
            out += c;
        }
    }
    return out;
}
