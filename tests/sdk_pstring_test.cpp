/*
 * Checks the length-prefixed string helpers, where byte 0 holds the length and the text follows
 * within a 256-byte buffer; the formatting and append cases also expect a NUL right after the
 * text. Set and Text convert between std::string and that layout for the cases. The tests cover
 * number formatting, parsing and its result codes, splitting at a decimal mark, caret
 * substitution, appends at the capacity limit, and the code, search and byte-swap utilities.
 */
#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>
#include <limits>
#include <string>

#include "sdk_samples/PString.h"

namespace {

void Set(PString s, const std::string& text) {
    ClearPString(s);
    // Clearing first makes the append start from length 0; the length is narrowed to int16_t.
    AppendPStringBytes(s, text.data(), 0, int16_t(text.size()));
}

std::string Text(const PString s) {
    // Reads s[0] bytes after the length byte, so embedded NULs survive.
    return std::string(reinterpret_cast<const char*>(s + 1), s[0]);
}

} // namespace

TEST(SdkPString, FormatDouble) {
    struct Case {
        double value;
        int16_t decimals;
        const char* text;
    } cases[] = {{2.5, 1, "2.5"},   {3.0, 1, "3.0"},        {4.0, 1, "4.0"},    {2.502, 3, "2.502"},
                 {1.2, 2, "1.2"},   {1.25, 1, "1.3"},       {0.125, 2, "0.13"}, {9.999, 2, "10.0"},
                 {2.5, 0, "3.0"},   {2.4, 0, "2.0"},        {0.0, 2, "0.0"},    {-0.5, 1, "-0.5"},
                 {-1.5, 1, "-1.5"}, {123.456, 2, "123.46"}, {1.5, 3, "1.5"},    {0.001, 2, "0.0"}};
    for (const Case& c : cases) {
        PString out;
        // Values are rounded at the asked decimals with halves going up, then trailing zeros are
        // dropped but one decimal always kept: 2.502 with 3 gives "2.502", 1.25 with 1 gives
        // "1.3", 9.999 with 2 gives "10.0" and 2.5 with 0 gives "3.0".
        FormatDouble(out, c.value, c.decimals);
        EXPECT_EQ(Text(out), c.text) << c.value << " with " << c.decimals;
        // The byte after the text must be NUL, so the result also reads as a C string.
        EXPECT_EQ(out[out[0] + 1], 0);
    }
}

// Outside the range of the fixed rounding: values that are not finite print 0, and values
// whose scaled magnitude passes 2^63 print their true digits, not those of a clamped
// integer: the exact value the double holds, to at most the decimals asked and without
// trailing zeros. A whole part too long for the string's 254 characters prints in
// exponent form.
TEST(SdkPString, FormatDoubleOutsideItsRange) {
    const double inf = std::numeric_limits<double>::infinity();
    const double nan = std::numeric_limits<double>::quiet_NaN();
    struct Case {
        double value;
        int16_t decimals;
        std::string text;
    } cases[] = {{-inf, 1, "0.0"},
                 {inf, 2, "0.0"},
                 {nan, 2, "0.0"},
                 {-nan, 0, "0.0"},
                 {2e10, 9, "20000000000.0"},
                 {-2e10, 9, "-20000000000.0"},
                 {12345678901.25, 9, "12345678901.25"},
                 {12345678901.1, 9, "12345678901.1"},
                 {12345678901.123456, 5, "12345678901.12346"},
                 {1.8e19, 0, "18000000000000000000.0"},
                 {1e20, 0, "100000000000000000000.0"},
                 {-1e20, 2, "-100000000000000000000.0"},
                 {1e23, 0, "99999999999999991611392.0"},              // the double nearest 1e23
                 {9223372036854775808.0, 0, "9223372036854775808.0"}, // 2^63
                 {1e300, 0, "1e+300"},
                 {-1e251, 0, "-1e+251"}, // 252 digits, a sign and ".0" would pass 254
                 {-1e300, 3, "-1e+300"},
                 {std::numeric_limits<double>::max(), 2, "1.7976931348623157e+308"}};
    for (const Case& c : cases) {
        PString out;
        FormatDouble(out, c.value, c.decimals);
        EXPECT_EQ(Text(out), c.text) << c.value << " with " << c.decimals;
        EXPECT_EQ(out[out[0] + 1], 0);
    }
    // Whole parts up to the string's length read back as the very value.
    for (const double value : {1e100, -1e200, 1e250, -1e250}) {
        PString out;
        FormatDouble(out, value, 9);
        const std::string text = Text(out);
        // The ".0" ending shows that no exponent form was used for whole parts up to 1e250.
        EXPECT_EQ(text.substr(text.size() - 2), ".0") << value;
        // strtod of the printed digits must give back the exact double.
        EXPECT_EQ(std::strtod(text.c_str(), nullptr), value) << text;
        // 254 is the cap because the length byte and the trailing NUL each take one of the 256
        // bytes.
        EXPECT_LE(text.size(), 254u);
    }
}

TEST(SdkPString, ParseInteger) {
    struct Case {
        const char* text;
        int32_t code;
        int32_t value;
        const char* after; // the text afterwards
    } cases[] = {{"12", 1, 12, "12"},
                 {"  -34 ", 2, -34, "34"},
                 {"- 5", 2, -5, "5"},
                 {"5 6", 0, 99, "5"},
                 {"12a", 0, 99, "12"},
                 {"+5", 0, 99, "+5"},
                 {"5-", 0, 99, "5"},
                 {"abc", 0, 99, "abc"},
                 {"", 0, 99, ""},
                 {"-", 2, 0, ""},
                 {"123456789", 1, 123456789, "123456789"},
                 {"0000000001", 1, 2147483647, "0000000001"},
                 {"-1234567890", 2, -2147483647, "1234567890"}};
    for (const Case& c : cases) {
        PString s;
        Set(s, c.text);
        int32_t value = 99;
        // The code is 1 for a positive number, 2 for a negative one and 0 for text that is not a
        // number, in which case value keeps its 99. A minus may be followed by spaces, and a lone
        // minus reads as 0 with code 2. Ten or more digits clamp to 2147483647, or to -2147483647
        // when negative, even "0000000001".
        EXPECT_EQ(ParsePStringInteger(s, &value), c.code) << c.text;
        EXPECT_EQ(value, c.value) << c.text;
        // The parse also rewrites the string, as the after column records: on success the spaces
        // and the sign are removed.
        EXPECT_EQ(Text(s), c.after) << c.text;
    }
    // 255 digits fill the string: nothing is written past its 256 bytes.
    struct Guarded {
        PString s;
        unsigned char after = 0xA5;
    } full;
    // A length of 255 uses every byte, leaving no room for a NUL, and the guard byte after the
    // buffer must keep 0xA5.
    full.s[0] = 255;
    std::memset(full.s + 1, '7', 255);
    int32_t value = 0;
    // 255 digits are more than ten, so the value clamps and the text stays as it was.
    EXPECT_EQ(ParsePStringInteger(full.s, &value), 1);
    EXPECT_EQ(value, 2147483647);
    EXPECT_EQ(Text(full.s), std::string(255, '7'));
    EXPECT_EQ(full.after, 0xA5);
}

TEST(SdkPString, ParseDouble) {
    struct Case {
        std::string text;
        int32_t code;
        double value;
    } cases[] = {{"1.5", 1, 1.5},
                 {"1,5", 1, 1.5},
                 {"-0.5", 2, -0.5},
                 {"-2.25", 2, -2.25},
                 {".5", 1, 0.5},
                 {"5.", 1, 5.0},
                 {"1.5 ", 1, 1.5},
                 {"", 0, 7.0},
                 // A fraction of ten digits or more reads as written.
                 {"0.1234567891", 1, 0.1234567891},
                 {"3.14159265358", 1, 3.14159265358},
                 {"-2,0000000001", 2, -2.0000000001},
                 {"7.0000000000", 1, 7.0},
                 {"0.12345678901234567890123", 1, 0.12345678901234567890123},
                 {"1." + std::string(200, '3'), 1, 1.0 + 1.0 / 3.0},
                 {"0.1234567891x", 1, 0.0}, // a fraction that does not read counts as 0
                 // A whole part of ten digits still reads as 2147483647.
                 {"1234567890.5", 1, 2147483647.5}};
    for (const Case& c : cases) {
        PString s;
        Set(s, c.text);
        double value = 7.0;
        // Both '.' and ',' act as decimal marks, and the codes follow the integer parser. The
        // fraction is read at full length, so 200 threes give 1 + 1/3. An unreadable fraction
        // counts as 0, and a ten-digit whole part clamps to 2147483647 before the .5 is added.
        EXPECT_EQ(ParsePStringDouble(s, &value), c.code) << c.text;
        EXPECT_DOUBLE_EQ(value, c.value) << c.text;
    }
}

TEST(SdkPString, SplitsAtTheLastMark) {
    PString text, fraction;
    Set(text, "1.000,5");
    ClearPString(fraction);
    // The text is split at the last mark of either kind: "1.000,5" keeps "1.000", "5" goes to the
    // fraction, and the comma is dropped.
    SplitAtDecimalMark(text, fraction);
    EXPECT_EQ(Text(text), "1.000");
    EXPECT_EQ(Text(fraction), "5");
}

TEST(SdkPString, SubstitutesCarets) {
    PString one, ten, x;
    Set(one, "1");
    Set(ten, "10");
    Set(x, "x");
    struct Case {
        const char* text;
        const unsigned char* s1;
        const unsigned char* s2;
        const char* result;
    } cases[] = {
        {"An integer is required between ^1 and ^2.", one, ten,
         "An integer is required between 1 and 10."},
        {"^^1", x, nullptr, "^x"},
        {"a^3b", x, x, "a^3b"},
        {"end^", x, x, "end^"},
        {"^0^1", x, nullptr, "x"}, // an empty ^0 does not hide the ^1 after it
        {"ends with ^1", one, nullptr, "ends with 1"},
    };
    for (const Case& c : cases) {
        PString s;
        Set(s, c.text);
        // ^0, ^1 and ^2 take the three string arguments in turn, and a null argument stands for
        // empty text. A caret not followed by 0, 1 or 2 stays, as in "^^1" → "^x" and "a^3b".
        SubstituteCarets(s, nullptr, c.s1, c.s2);
        EXPECT_EQ(Text(s), c.result) << c.text;
    }
}

TEST(SdkPString, BuildersKeepRoomForTheNul) {
    PString s;
    Set(s, std::string(250, 'a'));
    // 250 + 10 would be 260, but the append stops at 254 so that byte 255 can hold the NUL; the
    // next char is dropped, and byte 254 stays '3'.
    AppendPStringBytes(s, "0123456789", 0, 10);
    EXPECT_EQ(s[0], 254);
    EXPECT_EQ(s[255], 0);
    AppendPStringChar(s, 'z');
    EXPECT_EQ(s[0], 254);
    EXPECT_EQ(s[254], '3');

    // Whole-buffer appends and C strings never run past the 256 bytes.
    unsigned char guarded[300];
    // Bytes past 256 act as a guard filled with 0xEE.
    std::memset(guarded, 0xEE, sizeof guarded);
    Set(guarded, std::string(200, 'b'));
    PString tail;
    Set(tail, std::string(100, 'c'));
    // guarded, 200 long, takes tail's 100 bytes but stops at 255 characters, writing nothing at
    // byte 256.
    AppendPString(tail, guarded);
    EXPECT_EQ(guarded[0], 255);
    EXPECT_EQ(guarded[256], 0xEE);
    std::memset(guarded, 0xEE, sizeof guarded);
    // 280 chars are cut to 254.
    CStringToPString(std::string(280, 'd').c_str(), guarded);
    EXPECT_EQ(guarded[0], 254);
    EXPECT_EQ(guarded[256], 0xEE);
}

TEST(SdkPString, NumbersCodesAndSearch) {
    PString s;
    // Written as -2147483647 - 1 because 2147483648 does not fit in an int; the most negative
    // value still prints in full.
    NumToPString(-2147483647 - 1, s);
    EXPECT_EQ(Text(s), "-2147483648");
    NumToPString(0, s);
    EXPECT_EQ(Text(s), "0");

    // The four chars pack with the first in the top byte: '8' is 0x38.
    EXPECT_EQ(CStringToCode("8BIM"), 0x3842494D);
    char code[5];
    CodeToCString(0x3842494D, code);
    EXPECT_STREQ(code, "8BIM");

    // Per these cases, the flag makes the match case-insensitive, and the result is the match's
    // offset or -1. A match counts only where a NUL follows it, which is why "PM6" is not found at
    // 0 in "PM65".
    EXPECT_EQ(FindCText("photoshp", "Photoshp", true, 255), 0);
    EXPECT_EQ(FindCText("photoshp", "Photoshp", false, 255), -1);
    EXPECT_NE(FindCText("PM65", "PM6", true, 255), 0);
    char block[300] = {0};
    std::memcpy(block, "xxInternalNamexx\0InternalName\0\0Photoshp", 40);
    EXPECT_EQ(FindCText(block, "internalname", true, 300), 17); // the one followed by NUL

    uint32_t v = 0x01020304;
    // Reverses the four bytes in place.
    ByteSwap32(&v);
    EXPECT_EQ(v, 0x04030201u);
    EXPECT_DOUBLE_EQ(IntPower(10, 3), 1000.0);
    // Any base to the power 0 gives 1.
    EXPECT_DOUBLE_EQ(IntPower(7, 0), 1.0);
}
