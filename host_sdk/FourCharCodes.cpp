#include "host_sdk/FourCharCodes.h"

int32_t CharsToCode(const char* text) {
    // Plain bytes: every code the host hands out is ASCII, and sign-widening a byte above
    // 127 would smear it over the higher bytes.
    uint32_t code = 0;
    for (int i = 0; i < 4; ++i)
        code = (code << 8) | uint8_t(text[i]);
    return int32_t(code);
}

void CodeToChars(uint32_t code, char* out) {
    out[0] = char((code >> 24) & 0xFF);
    out[1] = char((code >> 16) & 0xFF);
    out[2] = char((code >> 8) & 0xFF);
    out[3] = char(code & 0xFF);
    out[4] = '\0';
}
