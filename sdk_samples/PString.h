// Length-prefixed texts in the host's classic form, and the number text and parsing
// helpers that go with them. Byte 0 holds the length, the characters follow; the
// building helpers keep a NUL after the last character so the text also reads as a
// C string.
#pragma once

#include <cstdint>

using PString = unsigned char[256];

constexpr int kPStringMaxKept = 254; // builders keep room for the trailing NUL

// Parser results: not a number, a number, a number with a minus sign.
constexpr int32_t kParseNotNumber = 0;
constexpr int32_t kParsePositive = 1;
constexpr int32_t kParseNegative = 2;

void ClearPString(unsigned char* s);
void AppendPStringBytes(PString dst, const void* src, int16_t start, int16_t count);
void AppendPStringChar(PString dst, char c);
void AppendPString(const PString src, PString dst);
void PrependPString(const PString src, PString dst);
void PStringToCString(const PString src, char* dst);
void CStringToPString(const char* src, PString dst);
int16_t CStringLength(const char* s);
int16_t CStringAppend(char* dst, const char* src);
char ToLowerAscii(char c);
int16_t FindCText(const char* text, const char* pattern, bool ignoreCase, int16_t limit);
int16_t FindInPString(PString s, const char* pattern, bool ignoreCase);
void CodeToCString(int32_t code, char* buffer);
int32_t CStringToCode(const char* s);
void CopyBytes(void* dst, const void* src, int64_t count);
void CopyBlock(void* dst, const void* src, int64_t count);
double IntPower(uint32_t base, uint16_t exponent);
void ByteSwap32(void* value);
void NumToPString(int32_t value, PString out);
void FormatDouble(PString out, double value, int16_t decimals);
void SplitAtDecimalMark(PString text, PString fraction);
int32_t ParsePStringInteger(PString text, int32_t* value);
int32_t ParsePStringDouble(PString text, double* value);
void SubstituteCarets(PString text, const unsigned char* s0, const unsigned char* s1,
                      const unsigned char* s2);
