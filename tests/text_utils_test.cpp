/*
 * Table-driven checks of the controller's text helpers: splitting on a delimiter, removing
 * whitespace, judging UTF-8 byte shape, turning wide text into UTF-8, converting between code
 * pages through heap buffers, and quoting path text. The conversions are checked in both
 * directions, so each direction also checks the other. Expectations tied to the machine's ANSI
 * code page are asserted as round trips, and as fixed bytes only when that page is 1252.
 */
#include <gtest/gtest.h>

#include <windows.h>

#include <memory>
#include <string>
#include <vector>

#include "controller/TextUtils.h"

namespace {

// One row: the input, the delimiter and the exact pieces expected, empty pieces included.
struct SplitCase {
    std::string text;
    std::string delimiter;
    std::vector<std::string> parts;
};

// Empty pieces are kept at the start, between delimiters and at the end, so n delimiters give n+1
// pieces: "tool#" gives "tool" and "", and "" gives one empty piece.
TEST(SplitString, Table) {
    const std::vector<SplitCase> cases = {
        {"a#b#c", "#", {"a", "b", "c"}},  {"abc", "#", {"abc"}},
        {"a##c", "#", {"a", "", "c"}},    {"#a", "#", {"", "a"}},
        {"tool#", "#", {"tool", ""}},     {"", "#", {""}},
        {"a<>b<>", "<>", {"a", "b", ""}}, {"a#b", "", {"a#b"}}, // an empty delimiter never loops
    };
    for (const SplitCase& c : cases)
        EXPECT_EQ(splitString(c.text, c.delimiter), c.parts) << c.text << " / " << c.delimiter;
}

TEST(StripWhitespace, Table) {
    const std::string mixed = " C:\\Program Files\\Adobe\t\r\n\v\fx y";
    // With true, every space, tab, CR, LF, VT and FF is dropped wherever it stands, so "
    // C:\Program Files\Adobe\t\r\n\v\fx y" becomes "C:\ProgramFiles\Adobexy"; with false the text
    // comes back untouched.
    EXPECT_EQ(stripWhitespace(mixed, true), "C:\\ProgramFiles\\Adobexy");
    EXPECT_EQ(stripWhitespace(mixed, false), mixed);
    // Bytes of multi-byte characters stay, the no-break space (C2 A0) among them.
    EXPECT_EQ(removeWhitespace("\xE4\xB8\xAD \xC2\xA0x"), "\xE4\xB8\xAD\xC2\xA0x");
    EXPECT_EQ(removeWhitespace(""), "");
}

// Validity here means only that each lead byte is followed by the number of 10xxxxxx continuation
// bytes it announces, before the terminator.
TEST(IsValidUtf8, Table) {
    const std::vector<std::pair<std::string, bool>> cases = {
        {"", true},
        {"plain ascii", true},
        {"\xC3\xA9", true},                 // two bytes
        {"\xE4\xB8\xAD\xE6\x96\x87", true}, // three bytes
        {"\xF0\x9F\x98\x80", true},         // four bytes
        {"\xC0\xAF", true},                 // overlong: only the shape is checked
        {"\xED\xA0\x80", true},             // encoded surrogate: shape only
        {"\xC3", false},                    // lead byte, then the terminator
        {"\xE4\xB8", false},
        {"\xE4\x41\x80", false},
        {"\x80", false}, // lone continuation byte
        {"a\xBF", false},
        {"\xF8\x88\x80\x80\x80", false},
        {"\xFF", false},
    };
    for (const auto& c : cases)
        EXPECT_EQ(isValidUtf8(c.first.c_str()), c.second) << testing::PrintToString(c.first);
}

// The pair D83D DE00 is joined into the code point 0x1F600 before encoding, which gives F0 9F 98
// 80 rather than two three-byte sequences.
TEST(WideToUtf8, EncodesEveryPlane) {
    const std::vector<std::pair<std::wstring, std::string>> cases = {
        {L"", ""},
        {L"abc", "abc"},
        {L"\x00E9", "\xC3\xA9"},
        {L"\x4E2D\x6587", "\xE4\xB8\xAD\xE6\x96\x87"},
        {L"\xD83D\xDE00", "\xF0\x9F\x98\x80"}, // U+1F600 as one four-byte sequence
        {L"a\xD800z", "a\xEF\xBF\xBDz"},       // a lone surrogate becomes U+FFFD
    };
    for (const auto& c : cases)
        EXPECT_EQ(wideToUtf8(c.first.c_str()), c.second) << testing::PrintToString(c.second);
}

// The helper's heap array is held in unique_ptr<wchar_t[]>, so it is released with delete[] after
// being copied up to its terminator.
std::wstring toWide(const char* text, uint32_t codePage) {
    std::unique_ptr<wchar_t[]> wide(multiByteToWideAlloc(text, codePage));
    return wide.get();
}

std::string toBytes(const std::wstring& text, uint32_t codePage) {
    std::unique_ptr<char[]> bytes(wideToMultiByteAlloc(text.c_str(), codePage));
    return bytes.get();
}

TEST(CodePages, RawBuffersRoundTripCjkAndAstralText) {
    const std::string utf8 = "\xE4\xB8\xAD\xE6\x96\x87\xE8\xB7\xAF\xE5\xBE\x84 \xF0\x9F\x98\x80";
    std::wstring wide = toWide(utf8.c_str(), CP_UTF8);
    EXPECT_EQ(wide, L"\x4E2D\x6587\x8DEF\x5F84 \xD83D\xDE00");
    EXPECT_EQ(wideToUtf8(wide.c_str()), utf8);
    EXPECT_EQ(toBytes(wide, CP_UTF8), utf8);

    // Chinese and Japanese code pages: to their bytes and back.
    const std::wstring cjk = L"\x4E2D\x6587\x8DEF\x5F84";
    // Code pages 936 and 932 each store these four ideographs in two bytes apiece, hence the
    // expected 8 bytes.
    for (uint32_t codePage : {936u, 932u}) {
        std::string bytes = toBytes(cjk, codePage);
        EXPECT_EQ(bytes.size(), 8u) << codePage;
        EXPECT_EQ(toWide(bytes.c_str(), codePage), cjk) << codePage;
    }
    EXPECT_EQ(toBytes(cjk, 936), "\xD6\xD0\xCE\xC4\xC2\xB7\xBE\xB6");
}

// Even empty input yields an allocated buffer holding the terminator, which is what makes reading
// element 0 valid.
TEST(CodePages, EmptyInputsGiveTerminatedBuffers) {
    std::unique_ptr<wchar_t[]> wide(multiByteToWideAlloc("", CP_UTF8));
    EXPECT_EQ(wide[0], L'\0');
    std::unique_ptr<char[]> bytes(wideToMultiByteAlloc(L"", CP_UTF8));
    EXPECT_EQ(bytes[0], '\0');
    EXPECT_EQ(ansiToUtf8(""), "");
    EXPECT_EQ(utf8ToAnsi(""), "");
}

// The ANSI code page differs between machines, so the general assertions compare the two paths
// with each other instead of with fixed bytes.
TEST(CodePages, AnsiRoundTrip) {
    // Every character the active code page has for "café ñ €" survives both directions.
    const std::wstring sample = L"caf\x00E9 \x00F1 \x20AC";
    std::string ansi = toBytes(sample, CP_ACP);
    std::string utf8 = ansiToUtf8(ansi);
    EXPECT_EQ(utf8ToAnsi(utf8), ansi);
    EXPECT_EQ(utf8, wideToUtf8(toWide(ansi.c_str(), CP_ACP).c_str()));
    if (GetACP() == 1252) {
        EXPECT_EQ(ansi, "caf\xE9 \xF1 \x80");
        EXPECT_EQ(utf8, "caf\xC3\xA9 \xC3\xB1 \xE2\x82\xAC");
        // What the code page lacks becomes its default character.
        EXPECT_EQ(utf8ToAnsi("\xE4\xB8\xAD"), "?");
    }
}

// Each backslash is doubled, each quote gets a backslash, and the whole is wrapped in quotes:
// C:\a\b.json becomes "C:\\a\\b.json".
TEST(QuotedPathText, DoublesBackslashesAndEscapesQuotes) {
    EXPECT_EQ(quotedPathText("C:\\a\\b.json"), "\"C:\\\\a\\\\b.json\"");
    EXPECT_EQ(quotedPathText("say \"hi\""), "\"say \\\"hi\\\"\"");
    EXPECT_EQ(quotedPathText(""), "\"\"");
}

} // namespace
