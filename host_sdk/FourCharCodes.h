// Text forms of four-character codes: the first character sits in the most significant
// byte ('Lyr ' is 0x4C797220).
#pragma once

#include <cstdint>

// Packs the first four bytes of `text` into a code; `text` must hold at least four bytes.
int32_t CharsToCode(const char* text);

// Writes the code's four characters and a NUL into out[0..4]; `out` must hold five bytes.
// A zero byte in the code ends the text early.
void CodeToChars(uint32_t code, char* out);
