/*
 * Checks Base64 encoding and decoding with the standard and URL-safe alphabets, plus the PEM and
 * MIME wrappers that put line breaks into the encoded text. InsertLineBreaks is tested on its own,
 * and a 1 MiB round trip checks the wrapping with real line counts. Decoding accepts loose padding
 * and refuses bad text, always with the same error message.
 */
#include <gtest/gtest.h>

#include <cstdint>
#include <stdexcept>
#include <string>

#include "sdk_samples/Base64.h"

// The second argument selects the URL-safe alphabet, which uses '-' and '_' and pads with '.'.
// Worked through: bytes FB FF split into the 6-bit values 62, 63 and 60, which give "+/8" and then
// one pad.
TEST(SdkBase64, Encodes) {
    EXPECT_EQ(Base64Encode("", false), "");
    EXPECT_EQ(Base64Encode("a", false), "YQ==");
    EXPECT_EQ(Base64Encode("ab", false), "YWI=");
    EXPECT_EQ(Base64Encode("abc", false), "YWJj");
    EXPECT_EQ(Base64Encode("\xFB\xFF", false), "+/8=");
    EXPECT_EQ(Base64Encode("\xFB\xFF", true), "-_8.");
}

TEST(SdkBase64, LineBreaks) {
    // PEM lines hold 64 characters, which is 48 bytes, so exactly 48 bytes produce one full line
    // with no break after it. With 49 bytes there are 17 groups, giving 68 characters and a single
    // break at index 64.
    EXPECT_EQ(Base64EncodePem(std::string(48, 'x')).size(), 64u);
    const std::string pem = Base64EncodePem(std::string(49, 'x'));
    EXPECT_EQ(pem.size(), 69u); // 68 characters and one line break
    EXPECT_EQ(pem.find('\n'), 64u);
    EXPECT_EQ(pem.rfind('\n'), 64u);
    // MIME lines hold 76 characters, which is 57 bytes, so the first break appears only at 58
    // bytes.
    EXPECT_EQ(Base64EncodeMime(std::string(57, 'x')).find('\n'), std::string::npos);
    const std::string mime = Base64EncodeMime(std::string(58, 'x'));
    EXPECT_EQ(mime.find('\n'), 76u);
    EXPECT_EQ(mime.rfind('\n'), 76u);
    struct Case {
        const char* text;
        uint64_t lineLength;
        const char* broken;
    } cases[] = {{"", 4, ""},
                 {"abc", 4, "abc"},
                 {"abcd", 4, "abcd"},
                 {"abcde", 4, "abcd\ne"},
                 {"abcdefgh", 4, "abcd\nefgh"},
                 {"abcdefghi", 4, "abcd\nefgh\ni"},
                 {"abc", 1, "a\nb\nc"},
                 {"abc", 2, "ab\nc"}};
    // Breaks are placed only between lines, never after the last one. So "abcdefgh" with a line
    // length of 4 gets one break and "abcd" gets none.
    for (const Case& c : cases)
        EXPECT_EQ(InsertLineBreaks(c.text, c.lineLength), c.broken)
            << c.text << " " << c.lineLength;
}

TEST(SdkBase64, LargePemHasFullLinesAndDecodesBack) {
    std::string data(1 << 20, '\0');
    for (size_t i = 0; i < data.size(); ++i)
        data[i] = char(i * 7 + i / 251);
    const std::string pem = Base64EncodePem(data);
    // plain is the length without wrapping. The number of breaks is (plain - 1) / 64 because the
    // last line has no break after it. For 1048576 bytes: 349526 groups give 1398104 characters
    // and 21845 breaks.
    const size_t plain = (data.size() + 2) / 3 * 4;
    ASSERT_EQ(pem.size(), plain + (plain - 1) / 64);
    for (size_t at = 64; at < pem.size(); at += 65)
        ASSERT_EQ(pem[at], '\n') << at;
    // The last, shorter line runs from the final multiple of 65 to the end and must hold no break.
    EXPECT_EQ(pem.find_first_of('\n', pem.size() - pem.size() % 65), std::string::npos);
    EXPECT_EQ(Base64Decode(pem, true), data);
}

// Either alphabet is accepted, padding may be '=', '.' or missing, and padded groups may follow
// one another. "QQ=A" shows that a character after padding within a group is dropped.
TEST(SdkBase64, Decodes) {
    struct Case {
        const char* text;
        std::string bytes;
    } cases[] = {{"YWJj", "abc"},      {"YQ==", "a"},
                 {"YQ..", "a"},        {"YWI", "ab"},
                 {"YQ", "a"},          {"-_8=", "\xFB\xFF"},
                 {"+/8.", "\xFB\xFF"}, {"QQ=A", "A"},
                 {"QUI=QUI=", "ABAB"}, {"", ""}};
    for (const Case& c : cases)
        EXPECT_EQ(Base64Decode(c.text, false), c.bytes) << c.text;
    EXPECT_EQ(Base64Decode("YW\nJj", true), "abc");
}

// Every case is rejected: a lone character, a '\n' when breaks are not removed, a '\r' even when
// they are, padding only, and a space.
TEST(SdkBase64, RejectsInvalidText) {
    struct Case {
        const char* text;
        bool removeLineBreaks;
    } cases[] = {{"Y", false},       {"YW\nJj", false}, {"YW\r\nJj", false},
                 {"YW\r\nJj", true}, {"====", false},   {"YW J", false}};
    for (const Case& c : cases) {
        try {
            Base64Decode(c.text, c.removeLineBreaks);
            ADD_FAILURE() << "accepted " << c.text;
        } catch (const std::runtime_error& e) {
            EXPECT_STREQ(e.what(), "Input is not valid base64-encoded data.");
        }
    }
}
