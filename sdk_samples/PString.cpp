#include "sdk_samples/PString.h"

#include <algorithm>
#include <charconv>
#include <cmath>
#include <cstring>

namespace {

// Keeps room for the trailing NUL and writes it.
void TerminateKept(PString s) {
    if (s[0] == 255)
        s[0] = kPStringMaxKept;
    s[s[0] + 1] = 0;
}

// A value whose scaled magnitude passes 2^63 does not fit the integer rounding: its text
// holds the value's own digits (the shortest that read back as it; for a whole number, all
// of its exact digits), rounded to the decimals asked when it has more. A whole part too
// long for the string goes in exponent form.
void FormatWideDouble(PString out, bool negative, double magnitude, int decimals) {
    char text[400]; // the longest double, 309 digits, with 9 decimals and a sign
    char* const first = text + (negative ? 1 : 0);
    char* const end = text + sizeof text;
    text[0] = '-';
    char* last = std::to_chars(first, end, magnitude, std::chars_format::fixed).ptr;
    const char* point = std::find(first, last, '.');
    if (point != last && last - point - 1 > decimals) {
        last = std::to_chars(first, end, magnitude, std::chars_format::fixed, decimals).ptr;
        point = std::find(first, last, '.');
        while (point != last && last[-1] == '0')
            --last;
        if (point != last && last - 1 == point)
            --last;
    }
    const bool whole = std::find(first, last, '.') == last;
    if (last - text + (whole ? 2 : 0) > kPStringMaxKept)
        last = std::to_chars(first, end, magnitude, std::chars_format::scientific).ptr;
    else if (whole)
        last = std::copy_n(".0", 2, last);
    AppendPStringBytes(out, text, 0, int16_t(last - text));
}

} // namespace

void ClearPString(unsigned char* s) {
    if (s == nullptr)
        return;
    s[0] = 0;
    s[1] = 0;
}

void AppendPStringBytes(PString dst, const void* src, int16_t start, int16_t count) {
    const auto* bytes = static_cast<const unsigned char*>(src);
    if (count > 0 && bytes != nullptr) {
        int n = count;
        if (dst[0] + n > 255)
            n = 255 - dst[0];
        std::memmove(dst + 1 + dst[0], bytes + start, size_t(n));
        dst[0] = static_cast<unsigned char>(dst[0] + n);
    }
    TerminateKept(dst);
}

void AppendPStringChar(PString dst, char c) {
    if (dst[0] < 255) {
        dst[dst[0] + 1] = static_cast<unsigned char>(c);
        dst[0]++;
    }
    TerminateKept(dst);
}

// The two lengths may not pass 255 together; what does not fit is dropped rather than
// written past the 256-byte buffer.
void AppendPString(const PString src, PString dst) {
    int n = src[0];
    if (dst[0] + n > 255)
        n = 255 - dst[0];
    std::memmove(dst + 1 + dst[0], src + 1, size_t(n));
    dst[0] = static_cast<unsigned char>(dst[0] + n);
}

void PrependPString(const PString src, PString dst) {
    int n = src[0];
    if (n > 255 - dst[0])
        n = 255 - dst[0];
    std::memmove(dst + 1 + n, dst + 1, dst[0]);
    std::memmove(dst + 1, src + 1, size_t(n));
    dst[0] = static_cast<unsigned char>(dst[0] + n);
}

void PStringToCString(const PString src, char* dst) {
    std::memmove(dst, src + 1, src[0]);
    dst[src[0]] = 0;
}

void CStringToPString(const char* src, PString dst) {
    int n = CStringLength(src);
    if (n > kPStringMaxKept) // a longer source would not fit the buffer with its NUL
        n = kPStringMaxKept;
    std::memmove(dst + 1, src, size_t(n));
    dst[n + 1] = 0;
    dst[0] = static_cast<unsigned char>(n);
}

int16_t CStringLength(const char* s) {
    int16_t n = 0;
    while (n < 32767 && s[n] != 0)
        n++;
    return n;
}

int16_t CStringAppend(char* dst, const char* src) {
    int16_t n = CStringLength(dst);
    while (n < 32767 && *src != 0)
        dst[n++] = *src++;
    dst[n] = 0;
    return n;
}

char ToLowerAscii(char c) {
    return (c >= 'A' && c <= 'Z') ? char(c - 'A' + 'a') : c;
}

namespace {

bool SameBytes(const char* a, const char* b, int n, bool ignoreCase) {
    for (int i = 0; i < n; i++) {
        char x = a[i], y = b[i];
        if (ignoreCase) {
            x = ToLowerAscii(x);
            y = ToLowerAscii(y);
        }
        if (x != y)
            return false;
    }
    return true;
}

} // namespace

int16_t FindCText(const char* text, const char* pattern, bool ignoreCase, int16_t limit) {
    const int p = CStringLength(pattern);
    if (limit <= 255) {
        // String mode: the text ends within the limit and must end with the pattern.
        int n = 0;
        while (n < limit && text[n] != 0)
            n++;
        if (p > n)
            return -1;
        return SameBytes(text + n - p, pattern, p, ignoreCase) ? int16_t(n - p) : int16_t(-1);
    }
    // Block mode: the first occurrence directly followed by a NUL inside the block.
    for (int i = 0; i + p < limit; i++) {
        if (text[i + p] == 0 && SameBytes(text + i, pattern, p, ignoreCase))
            return int16_t(i);
    }
    return -1;
}

int16_t FindInPString(PString s, const char* pattern, bool ignoreCase) {
    TerminateKept(s);
    return FindCText(reinterpret_cast<const char*>(s + 1), pattern, ignoreCase, s[0]);
}

void CodeToCString(int32_t code, char* buffer) {
    const auto u = uint32_t(code);
    buffer[0] = char(u >> 24);
    buffer[1] = char(u >> 16);
    buffer[2] = char(u >> 8);
    buffer[3] = char(u);
    buffer[4] = 0;
}

// Plain bytes are packed: a character above 127 sets only its own byte.
int32_t CStringToCode(const char* s) {
    const auto* b = reinterpret_cast<const unsigned char*>(s);
    return int32_t((uint32_t(b[0]) << 24) | (uint32_t(b[1]) << 16) | (uint32_t(b[2]) << 8) |
                   uint32_t(b[3]));
}

void CopyBytes(void* dst, const void* src, int64_t count) {
    if (dst == nullptr || src == nullptr)
        return;
    auto* d = static_cast<unsigned char*>(dst);
    const auto* s = static_cast<const unsigned char*>(src);
    for (int64_t i = 0; i < count; i++)
        d[i] = s[i];
}

void CopyBlock(void* dst, const void* src, int64_t count) {
    CopyBytes(dst, src, count);
}

double IntPower(uint32_t base, uint16_t exponent) {
    double result = 1.0;
    for (uint32_t i = 0; i < exponent && i < 32767; i++)
        result *= double(base);
    return result;
}

void ByteSwap32(void* value) {
    auto* b = static_cast<unsigned char*>(value);
    std::swap(b[0], b[3]);
    std::swap(b[1], b[2]);
}

void NumToPString(int32_t value, PString out) {
    ClearPString(out);
    char text[16];
    auto result = std::to_chars(text, text + sizeof text, value);
    AppendPStringBytes(out, text, 0, int16_t(result.ptr - text));
}

void FormatDouble(PString out, double value, int16_t decimals) {
    const bool negative = value < 0;
    double a = std::fabs(value);
    ClearPString(out);
    // Outside the range the text can carry, fall back to what still makes sense: no
    // more than 9 decimals, and 0 (unsigned) for values that are not finite.
    if (decimals < 0)
        decimals = 0;
    if (decimals > 9)
        decimals = 9;
    if (!std::isfinite(a)) {
        AppendPStringBytes(out, "0.0", 0, 3);
        return;
    }
    const double scale = IntPower(10, uint16_t(decimals));
    const double p = a * scale;
    if (p >= 0x1p63) {
        FormatWideDouble(out, negative, a, decimals);
        return;
    }
    uint64_t n = uint64_t(p);
    if ((p - double(n)) * 10 >= 5)
        n++;
    const auto unit = uint64_t(scale);
    const uint64_t whole = n / unit;
    uint64_t fraction = n % unit;

    char digits[32];
    if (negative)
        AppendPStringChar(out, '-');
    auto r = std::to_chars(digits, digits + sizeof digits, whole);
    AppendPStringBytes(out, digits, 0, int16_t(r.ptr - digits));
    AppendPStringChar(out, '.');
    char frac[16] = {0};
    for (int i = decimals - 1; i >= 0; i--) {
        frac[i] = char('0' + fraction % 10);
        fraction /= 10;
    }
    int kept = decimals;
    while (kept > 0 && frac[kept - 1] == '0')
        kept--;
    if (kept == 0)
        AppendPStringChar(out, '0');
    else
        AppendPStringBytes(out, frac, 0, int16_t(kept));
}

void SplitAtDecimalMark(PString text, PString fraction) {
    for (int i = text[0]; i >= 1; i--) {
        if (text[i] == '.' || text[i] == ',') {
            AppendPStringBytes(fraction, text, int16_t(i + 1), int16_t(text[0] - i));
            text[0] = static_cast<unsigned char>(i - 1);
            text[i] = 0;
            return;
        }
    }
}

int32_t ParsePStringInteger(PString text, int32_t* value) {
    bool ok = true, minus = false, trailingBlank = false;
    int n = 0;
    const int length = text[0];
    for (int i = 1; i <= length && ok; i++) {
        const unsigned char c = text[i];
        if (c == ' ' && n == 0)
            continue;
        if (c == ' ') {
            trailingBlank = true;
            continue;
        }
        if (trailingBlank) {
            ok = false;
        } else if (c == '-' && n == 0 && !minus) {
            minus = true;
        } else if (c >= '0' && c <= '9') {
            text[1 + n] = c;
            n++;
        } else {
            ok = false;
        }
    }
    if (n == 0 && !minus)
        return kParseNotNumber;
    text[0] = static_cast<unsigned char>(n);
    // 255 digits fill the whole 256-byte string: there is no byte left for the NUL.
    if (n + 1 < int(sizeof(PString)))
        text[n + 1] = 0;
    if (!ok)
        return kParseNotNumber;
    int32_t v = 0;
    if (n <= 9) {
        for (int i = 1; i <= n; i++)
            v = v * 10 + (text[i] - '0');
    } else {
        v = 2147483647;
    }
    *value = minus ? -v : v;
    return minus ? kParseNegative : kParsePositive;
}

namespace {

// The fraction's digits (as the integer parser left them) read as written: 0.d1d2..., its
// sign that of the integer the parser gave. Nine digits fit the integer, more do not (the
// parser then gives 2147483647), so the digits themselves are read, those past a double's
// precision rounded.
double FractionValue(const PString digits, int32_t parsed) {
    if (digits[0] <= 9)
        return double(parsed) / IntPower(10, digits[0]);
    char text[2 + 255] = {'0', '.'};
    std::memcpy(text + 2, digits + 1, digits[0]);
    double v = 0;
    std::from_chars(text, text + 2 + digits[0], v);
    return parsed < 0 ? -v : v;
}

} // namespace

int32_t ParsePStringDouble(PString text, double* value) {
    PString fraction;
    ClearPString(fraction);
    SplitAtDecimalMark(text, fraction);
    int32_t whole = 0, part = 0;
    const int32_t wholeCode = ParsePStringInteger(text, &whole);
    const int32_t partCode = ParsePStringInteger(fraction, &part);
    if (wholeCode == kParseNotNumber && partCode == kParseNotNumber)
        return kParseNotNumber;
    const double scaled = partCode == kParseNotNumber ? 0.0 : FractionValue(fraction, part);
    if (whole < 0 || wholeCode == kParseNegative || partCode == kParseNegative) {
        *value = double(whole) - scaled;
        return kParseNegative;
    }
    *value = double(whole) + scaled;
    return kParsePositive;
}

void SubstituteCarets(PString text, const unsigned char* s0, const unsigned char* s1,
                      const unsigned char* s2) {
    bool caret = false;
    // Positions are those of the length-prefixed text: 1 is the first character.
    for (int i = 1; i <= text[0]; i++) {
        const unsigned char c = text[i];
        if (c == '^') {
            caret = true;
            continue;
        }
        if (caret && (c == '0' || c == '1' || c == '2')) {
            caret = false;
            const unsigned char* with = c == '0' ? s0 : (c == '1' ? s1 : s2);
            PString result;
            ClearPString(result);
            AppendPStringBytes(result, text, 1, int16_t(i - 2));
            if (with != nullptr)
                AppendPStringBytes(result, with, 1, with[0]);
            AppendPStringBytes(result, text, int16_t(i + 1), int16_t(text[0] - i));
            const bool inserted = with != nullptr && with[0] > 0;
            std::memcpy(text, result, size_t(result[0]) + 2);
            // Go on inside the inserted text, from its second character; after an empty
            // replacement, with the character that followed the digit.
            i = inserted ? i - 1 : i - 2;
            continue;
        }
        caret = false;
    }
}
