// Query parsing, the loopback peer check, the Origin check, log escapes and the reading of
// messages, as tables.
#include <gtest/gtest.h>

#include "companion_link/message/MessageParse.h"
#include "companion_link/transport/WebsocketSvrManager.h"
#include "companion_link/transport/PeerPolicy.h"
#include "companion_link/transport/QueryString.h"
#include "controller/LogText.h"

namespace {

// Three rules are fixed here. A path with no '?' gives an empty query. Only the first '?' splits,
// so a later one stays in the value. A trailing '?' gives an empty query rather than an error.
TEST(LinkQuery, QueryStringIsEverythingAfterTheFirstQuestionMark) {
    EXPECT_EQ(getQueryString("/path"), "");
    EXPECT_EQ(getQueryString("/?id=a?b"), "id=a?b");
    EXPECT_EQ(getQueryString("/x?"), "");
}

// Each row pins one rule of parseQuery. A repeated key keeps its last value, and empty segments
// between '&' are skipped. A segment with no '=' is dropped entirely. Keys keep their case,
// percent escapes and '+' are kept as written, and only the first '=' splits, so "k2==x" yields
// the value "=x" while "=v" yields an empty key.
TEST(LinkQuery, ParsesPairsLaterWinsNothingDecoded) {
    using Params = std::map<std::string, std::string>;
    struct Case {
        const char* query;
        Params expected;
    } cases[] = {
        {"", {}},
        {"id=a", {{"id", "a"}}},
        {"id=a&id=b", {{"id", "b"}}},
        {"&&id=a&&", {{"id", "a"}}},
        {"id&x=1", {{"x", "1"}}},
        {"ID=a", {{"ID", "a"}}},
        {"id=a%20b+c", {{"id", "a%20b+c"}}},
        {"=v&k=&k2==x", {{"", "v"}, {"k", ""}, {"k2", "=x"}}},
    };
    // The query is streamed into the failure message so a failing row names itself.
    for (const Case& c : cases)
        EXPECT_EQ(parseQuery(c.query), c.expected) << c.query;
}

TEST(LinkPeer, OnlyLoopbackAddressesPass) {
    struct Case {
        const char* address;
        bool loopback;
    } cases[] = {
        {"127.0.0.1", true},
        {"127.255.1.2", true},
        {"::1", true},
        {"::ffff:127.0.0.1", true},
        {"::ffff:127.9.8.7", true},
        {"10.254.77.2", false},
        {"192.168.1.5", false},
        {"0.0.0.0", false},
        {"128.0.0.1", false},
        {"::", false},
        {"::ffff:10.0.0.1", false},
        {"fe80::1", false},
        {"::127.0.0.1", false},
        {"2001:db8::1", false},
    };
    // asio::ip::make_address throws on text it cannot parse, so every row must be a well-formed
    // address; the table tests the policy, not address parsing.
    for (const Case& c : cases)
        EXPECT_EQ(isLoopbackPeer(asio::ip::make_address(c.address)), c.loopback) << c.address;
}

TEST(LinkOrigin, WebPagesMustBeLocalDesktopClientsPass) {
    struct Case {
        const char* origin;
        bool allowed;
    } cases[] = {
        {"", true},
        {"null", false},
        {"NULL", false},
        {"file://", true},
        {"file:///C:/page.html", true},
        {"app://kavelo", true},
        {"chrome-extension://abcdef", true},
        {"ws://localhost:6701", true},
        {"wss://127.0.0.1", true},
        {"ws://evil.example", false},
        {"wss://evil.example:443", false},
        {"data:", false},
        {"data:text/html,<script>", false},
        {"blob:https://evil.example/1", false},
        {"javascript:", false},
        {"about:blank", false},
        {"http://localhost", true},
        {"http://localhost:3000", true},
        {"HTTPS://LocalHost:8443", true},
        {"http://127.0.0.1:8080", true},
        {"http://[::1]:5173", true},
        {"http://example.com", false},
        {"https://evil.example:443", false},
        {"http://localhost.evil.example", false},
        {"http://127.0.0.1.evil.example", false},
        {"http://localhost@evil.example", false},
        {"http://10.254.77.2:6701", false},
        {"http://[::2]", false},
        {"http://[::1", false},
        {"http:localhost", false},
    };
    for (const Case& c : cases)
        EXPECT_EQ(isAllowedOrigin(c.origin), c.allowed) << c.origin;
}

// The rows show the rule. Printable ASCII and well-formed UTF-8 are copied, while C0 controls
// (tab, CR and LF included) and DEL become \xHH in lowercase hex. A well-formed two-byte sequence
// for U+0080 to U+009F has each byte escaped, yet U+00A0 just past that range is kept. Any byte
// outside a well-formed sequence is escaped byte by byte: a lone continuation, a truncated
// sequence, an overlong form, a surrogate or a code point past U+10FFFF. An existing backslash is
// not doubled.
TEST(LinkLog, ControlBytesAndInvalidUtf8AreWrittenAsVisibleEscapes) {
    struct Case {
        std::string text;
        std::string logged;
    } cases[] = {
        {"kavelo_main", "kavelo_main"},
        {"a\x1b[2Jb", "a\\x1b[2Jb"},
        {std::string("n\0ul", 4), "n\\x00ul"},
        {"line\r\nforged", "line\\x0d\\x0aforged"},
        {"tab\tdel\x7f", "tab\\x09del\\x7f"},
        {"\xe5\xbc\xa0 \\x1b", "\xe5\xbc\xa0 \\x1b"}, // UTF-8 and a literal backslash stay
        {"csi\xc2\x9b"
         "31m",
         "csi\\xc2\\x9b"
         "31m"}, // C1 controls, U+0080 to U+009F
        {"\xc2\x80\xc2\x9f\xc2\xa0", "\\xc2\\x80\\xc2\\x9f\xc2\xa0"},
        {"lone\x9b"
         "31m",
         "lone\\x9b"
         "31m"}, // bytes that are not UTF-8
        {"cut\xe5\xbc", "cut\\xe5\\xbc"},
        {"\xc0\xaf", "\\xc0\\xaf"},                   // overlong
        {"\xed\xa0\x80", "\\xed\\xa0\\x80"},          // surrogate
        {"\xf4\x90\x80\x80", "\\xf4\\x90\\x80\\x80"}, // past U+10FFFF
        {"\xf0\x9f\x98\x80\xef\xbf\xbd", "\xf0\x9f\x98\x80\xef\xbf\xbd"},
    };
    // The expected text labels a failure because it carries no raw control bytes to garble the
    // test output.
    for (const Case& c : cases)
        EXPECT_EQ(escapeControlBytes(c.text), c.logged) << c.logged;
}

TEST(LinkLog, AMessageIsOneLineWithItsWhiteSpaceNamed) {
    struct Case {
        std::string text;
        std::string logged;
    } cases[] = {
        {"{\r\n\t\"a\" : 1}", "{\\r\\n\\t\"a\" : 1}"},
        {"{\"a\":\"\xc2\x85\x7f\"}", "{\"a\":\"\\xc2\\x85\\x7f\"}"},
        {"{\"a\":\"\\u001b\"}", "{\"a\":\"\\u001b\"}"},
        {"\x0b\x0c", "\\x0b\\x0c"},
    };
    for (const Case& c : cases)
        EXPECT_EQ(escapeMessageForLog(c.text), c.logged) << c.logged;
}

// The envelope of `text`, read as a relay reads it; the text fails as in any read.
MessageEnvelope envelopeOf(const std::string& text, size_t limit = kMaxMessageDepth) {
    // A default ReadPlan builds nothing beyond the envelope, so this exercises the cheapest read
    // path against the same inputs as readWholeMessage.
    return readMessage(text, ReadPlan{}, limit).envelope;
}

// Both reads of a message take and refuse the same texts: a relayed message is checked
// exactly as one the plug-in answers.
TEST(LinkMessageRead, BothReadersRefuseTooDeepInvalidAndNulTexts) {
    using namespace std::string_literals;
    // deep(n) nests n empty arrays inside the outer object, so the text is n + 1 levels deep. For
    // example, deep(1) is {"a":[]}, two levels, which passes limit 2, while deep(2) at three
    // levels fails it; the limit therefore counts the outer object.
    auto deep = [](size_t levels) {
        return R"({"a":)" + std::string(levels, '[') + std::string(levels, ']') + "}";
    };
    // Brackets inside strings do not count toward depth, even after an escaped quote. An escaped
    // backslash ends before the closing quote, so in the rows with "\\" the array after it is real
    // nesting: [[]] passes limit 3 and [[[]]] fails it.
    struct Case {
        std::string text;
        // The nesting bound handed to both readers, counting the outer object.
        size_t limit;
        bool accepted;
        // Refused for its depth alone: the JSON library sets no bound on it.
        bool byDepth = false;
    } cases[] = {
        {deep(1), 2, true},
        {deep(2), 2, false},
        {R"({"a":"[[[[{{{{"})", 1, true},
        {R"({"a":"\"[[[["})", 1, true},
        {R"({"a":"\\","b":[[]]})", 3, true},
        {R"({"a":"\\","b":[[[]]]})", 3, false},
        {deep(kMaxMessageDepth - 1), kMaxMessageDepth, true},
        {deep(kMaxMessageDepth), kMaxMessageDepth, false, true},
        {"{" + std::string(100000, '['), kMaxMessageDepth, false},
        // The JSON library's lexer would take a NUL for the end of the text.
        {"{\"a\":1}\0\xff\xfe"s, kMaxMessageDepth, false},
        {"{\"a\":1}\0"s, kMaxMessageDepth, false},
        {"{\"a\":\"\0\"}"s, kMaxMessageDepth, false},
        {"{\"a\":\"\xff\"}", kMaxMessageDepth, false},
        {"{\"a\":\"\xed\xa0\x80\"}", kMaxMessageDepth, false}, // a surrogate
        {R"({"a":"\ud800"})", kMaxMessageDepth, false},
        {R"({"a":1} x)", kMaxMessageDepth, false},
        {"{\"a\" :\r\n\t1 }", kMaxMessageDepth, true},
        // The lexer skips a leading byte order mark, which a peer's parser refuses.
        {"\xEF\xBB\xBF{\"a\":1}", kMaxMessageDepth, false},
        {"\xEF\xBB\xBF", kMaxMessageDepth, false},
        {"{\"a\":\"\xEF\xBB\xBF\"}", kMaxMessageDepth, true}, // U+FEFF in a string is text
        // Outside the range of a double.
        {R"({"a":1e400})", kMaxMessageDepth, false},
        {R"({"a":-1e400})", kMaxMessageDepth, false},
        {R"({"a":1e308})", kMaxMessageDepth, true},
        {R"({"a":1e-400})", kMaxMessageDepth, true}, // too small: 0
        // Numbers the lexer would take or refuse, each beside what ends it.
        {R"({"a":[0,-0,1.5,-2E+3,1e-2,0.0e0]})", kMaxMessageDepth, true},
        {"{\"a\":\r\n-1\t}", kMaxMessageDepth, true},
        {R"({"a":-})", kMaxMessageDepth, false},
        {R"({"a":--1})", kMaxMessageDepth, false},
        {R"({"a":+1})", kMaxMessageDepth, false},
        {R"({"a":.5})", kMaxMessageDepth, false},
        {R"({"a":1.})", kMaxMessageDepth, false},
        {R"({"a":1.e5})", kMaxMessageDepth, false},
        {R"({"a":1e})", kMaxMessageDepth, false},
        {R"({"a":1e+})", kMaxMessageDepth, false},
        {R"({"a":01})", kMaxMessageDepth, false},
        {R"({"a":-01})", kMaxMessageDepth, false},
        {R"({"a":1.5.5})", kMaxMessageDepth, false},
        {R"({"a":1e5e5})", kMaxMessageDepth, false},
        {R"({"a":1E5.0})", kMaxMessageDepth, false},
        {R"({"a":1-2})", kMaxMessageDepth, false},
        {R"({"a":1+2})", kMaxMessageDepth, false},
        {R"({"a":[1 2]})", kMaxMessageDepth, false},
        {R"({"a":1"b"})", kMaxMessageDepth, false},
        {R"({"a":0x10})", kMaxMessageDepth, false},
        {R"({"a":1,})", kMaxMessageDepth, false},
        {R"({"a":NaN})", kMaxMessageDepth, false},
        {R"({"a":-Infinity})", kMaxMessageDepth, false},
        {R"({"a":1)", kMaxMessageDepth, false},
        {R"({"a":"1)", kMaxMessageDepth, false},
        // Digits in strings, after escapes, stay text.
        {R"({"a":"\"12\"","b":"\\","c":"3\\\"-4","d":[5,"6"]})", kMaxMessageDepth, true},
        {R"({"a":"\\",1:2})", kMaxMessageDepth, false},
        {R"({"1":"-","-":1})", kMaxMessageDepth, true},
        {R"({"a":tr1e})", kMaxMessageDepth, false},
        {R"({"a":true,"b":false,"c":null,"d":-0.5})", kMaxMessageDepth, true},
    };
    // Every row runs through both read paths. A refusal must arrive as nlohmann::json::parse_error
    // specifically; any other exception type fails the row.
    for (const Case& c : cases) {
        // Only the first 40 bytes, with control bytes escaped, label a failure, because some rows
        // are 100,000 bytes long or hold NUL and invalid UTF-8.
        std::string shown = escapeControlBytes(c.text.substr(0, 40));
        if (c.accepted) {
            EXPECT_NO_THROW(envelopeOf(c.text, c.limit)) << shown;
            EXPECT_NO_THROW(readWholeMessage(c.text, c.limit)) << shown;
        } else {
            EXPECT_THROW(envelopeOf(c.text, c.limit), nlohmann::json::parse_error) << shown;
            EXPECT_THROW(readWholeMessage(c.text, c.limit), nlohmann::json::parse_error) << shown;
        }
        // The JSON library itself takes and refuses the same (a NUL and a leading byte order
        // mark aside); where it takes a text, the whole read builds the same tree.
        if (c.text.find('\0') != std::string::npos || c.text.rfind("\xEF\xBB\xBF", 0) == 0 ||
            c.limit != kMaxMessageDepth || c.byDepth)
            continue;
        // With allow_exceptions false the library returns a discarded value instead of throwing,
        // so its verdict reduces to one boolean to compare with the row.
        nlohmann::json parsed = nlohmann::json::parse(c.text, nullptr, false);
        EXPECT_EQ(!parsed.is_discarded(), c.accepted) << shown;
        if (c.accepted) {
            // Comparing dump() output requires the reader's tree to serialise exactly as the
            // library's own, number formatting included.
            EXPECT_EQ(readWholeMessage(c.text).tree.dump(), parsed.dump()) << shown;
        }
    }
}

// Each number is the value the JSON library makes of it, of the same type, in time linear
// in its length: the longest a message can hold as much as the shortest.
TEST(LinkMessageRead, ANumberOfAnyLengthIsTheLibrarysValue) {
    // These are values at the edges of the integer and double ranges: unsigned 64-bit max and one
    // past it, signed 64-bit min and one past it, 2^53 + 1, which a double cannot hold exactly,
    // the largest doubles, the subnormal edge, and exponents far outside any range.
    for (const char* number : {"0",
                               "-0",
                               "7",
                               "-7",
                               "18446744073709551615",
                               "18446744073709551616",
                               "-9223372036854775808",
                               "-9223372036854775809",
                               "123456789012345678901234567890",
                               "9007199254740993",
                               "9007199254740992.50000000000000000000000001",
                               "0.1",
                               "-0.0",
                               "1e22",
                               "1E+2",
                               "2e-2",
                               "1.7976931348623157e308",
                               "1.7976931348623158e308",
                               "4.9406564584124654e-324",
                               "2.4703282292062328e-324",
                               "2.4703282292062327e-324",
                               "-1e-400",
                               "1e-99999999999999999999",
                               "0e99999999999999999999"}) {
        const std::string text = std::string(R"({"a":)") + number + "}";
        nlohmann::json expected = nlohmann::json::parse(text);
        nlohmann::json read = readWholeMessage(text).tree;
        // The type must match as well as the value, so an integer the library keeps as unsigned,
        // signed or float comes out the same kind here.
        EXPECT_EQ(read["a"].type(), expected["a"].type()) << number;
        EXPECT_EQ(read.dump(), expected.dump()) << number;
    }
    // Worked values for the rows below. The text "0." followed by two million ones rounds to 1/9.
    // "-1", a million zeros and e-999990 make -1e1000000 × 1e-999990 = -1e10. "0.", a million
    // zeros, "1" and e1000001 make 1e-1000001 × 1e1000001 = 1. The long-integer row has a million
    // zeros after its point, which still leaves the 19 ones of -1111111111111111111. In the later
    // loop, "1" with a million zeros is 1e1000000, and the fraction row is 1e-1000001 × 1e1000401
    // = 1e400, both past a double.
    const std::string ones(2000000, '1'), zeros(1000000, '0');
    struct Case {
        const char* name;
        std::string number;
        double value;
    } cases[] = {
        {"two million digits", "0." + ones, 1.0 / 9.0},
        {"a million digits and an exponent", "-1" + zeros + "e-999990", -1e10},
        {"a million zeros and an exponent", "0." + zeros + "1e1000001", 1.0},
        {"too small", "0." + zeros + zeros + "1", 0.0},
        {"a long integer", "-1" + ones.substr(0, 18) + "." + zeros, -1111111111111111111.0},
    };
    for (const Case& c : cases) {
        nlohmann::json tree = readWholeMessage(R"({"a":)" + c.number + "}").tree;
        // A fraction or exponent makes the value a float even when it is whole, as in the
        // long-integer row; ASSERT stops before get<double> meets another type.
        ASSERT_TRUE(tree["a"].is_number_float()) << c.name;
        EXPECT_EQ(tree["a"].get<double>(), c.value) << c.name;
    }
    // Past a double's range, however it is written.
    for (const std::string& number : {"1" + zeros, "-" + ones, "0." + zeros + "1e1000401",
                                      std::string("1e99999999999999999999")})
        EXPECT_THROW(readWholeMessage(R"({"a":)" + number + "}"), nlohmann::json::parse_error)
            << number.size();
}

// Numbers are told from the text around them: digits in strings stay text wherever the
// quotes and escapes of the strings fall.
TEST(LinkMessageRead, DigitsInStringsStayTextWhereverTheirQuotesAndEscapesFall) {
    // With twenty digits around the escape, before runs 0 to 19 so the escape lands at every
    // position among them. The "c" string puts a run of minus signs before a digit, and -1.5 under
    // "b" is the only real number in the text.
    for (size_t before = 0; before < 20; ++before) {
        for (const char* escape : {R"(\")", R"(\\)", R"(\u0022)", R"(\n)", ""}) {
            const std::string text = R"({"a":")" + std::string(before, '1') + escape +
                                     std::string(19 - before, '2') + R"(","b":-1.5,"c":")" +
                                     std::string(before, '-') + R"(3"})";
            // The trees are compared with operator==, which checks values and types rather than
            // serialised text.
            EXPECT_EQ(readWholeMessage(text).tree, nlohmann::json::parse(text)) << text;
        }
    }
}

TEST(LinkMessageRead, TheEnvelopeHoldsTheTopLevelStringsAsTheTreeDoes) {
    using Strings = std::optional<std::string>;
    struct Case {
        const char* text;
        Strings actionType, from, to;
    } cases[] = {
        {R"({"action_type":"a","from":"f","to":"t","data":1})", "a", "f", "t"},
        {R"({"to":"x","to":"y"})", {}, {}, "y"},
        {R"({"to":"x","to":1})", {}, {}, {}},
        {R"({"to":null,"to":"x"})", {}, {}, "x"},
        {R"({"data":{"to":"inner","from":"inner"},"from":"f"})", {}, "f", {}},
        {R"({"to":["x"],"from":{"from":"x"}})", {}, {}, {}},
        {R"({"to":"\u00e9\n"})", {}, {}, "\xc3\xa9\n"},
        {R"({"action_type":false})", {}, {}, {}},
    };
    for (const Case& c : cases) {
        MessageEnvelope envelope = envelopeOf(c.text);
        EXPECT_EQ(envelope.actionType, c.actionType) << c.text;
        EXPECT_EQ(envelope.from, c.from) << c.text;
        EXPECT_EQ(envelope.to, c.to) << c.text;
        nlohmann::json tree = nlohmann::json::parse(c.text);
        auto to = tree.find("to");
        // An envelope field is set exactly when the library's tree, which keeps the last of
        // repeated keys, holds a string under "to".
        EXPECT_EQ(c.to.has_value(), to != tree.end() && to->is_string()) << c.text;
        // The one read of a message builds the same tree, repeated keys and all.
        ParsedMessage whole = readWholeMessage(c.text);
        EXPECT_EQ(whole.tree, tree) << c.text;
        EXPECT_EQ(whole.envelope.to, c.to) << c.text;
    }
    // Only an object is a message: an array, string, number or null at the top fails with the same
    // parse_error as malformed text.
    for (const char* notAnObject : {"[1]", R"("to")", "1", "null"}) {
        EXPECT_THROW(envelopeOf(notAnObject), nlohmann::json::parse_error) << notAnObject;
    }
}

// Stopping the server lets go of a message being read, whatever its size.
TEST(LinkMessageRead, BothReadersEndWhileTheServerStops) {
    const std::string text = R"({"action_type":"note","from":"a","to":"b"})";
    // g_wsStopping is shared by the whole process; both readers throw while it is set, even on a
    // short valid message.
    g_wsStopping = true;
    EXPECT_THROW(envelopeOf(text), nlohmann::json::parse_error);
    EXPECT_THROW(readWholeMessage(text), nlohmann::json::parse_error);
    // It is cleared before any later test can see it, and the same text then reads, showing the
    // refusals came from the flag alone.
    g_wsStopping = false;
    EXPECT_NO_THROW(envelopeOf(text));
    EXPECT_NO_THROW(readWholeMessage(text));
}

// `count` values in all: an array of count - 1 zeros.
std::string valuesInAll(size_t count) {
    // The array itself counts as one value, so count 1 gives "[]" and count 3 gives "[0,0]".
    std::string text = "[";
    for (size_t i = 1; i < count; ++i)
        text += i == 1 ? "0" : ",0";
    return text + "]";
}

bool forRequests(const std::string& type) {
    // As a ReadPlan predicate this wants "data" built only for the "ask" type.
    return type == "ask";
}

// A read builds what its road needs, each part within the value bound: the keys a reply
// keeps, together, and "data" where the message's type wants it.
TEST(LinkMessageRead, EachPartIsBuiltWhereItsRoadNeedsItAndWithinTheBound) {
    using Data = ParsedMessage::Data;
    // atBound holds exactly kMaxBuiltValues values and pastBound one more.
    const std::string atBound = valuesInAll(kMaxBuiltValues);
    const std::string pastBound = valuesInAll(kMaxBuiltValues + 1);
    // Half the bound each: together, one past it.
    const std::string half = valuesInAll(kMaxBuiltValues / 2);
    const std::string halfAndOne = valuesInAll(kMaxBuiltValues / 2 + 1);
    // The first field of ReadPlan (keys) asks for the keys other than "data" to be built, and the
    // second decides from the action_type whether "data" is built. With nullptr "data" is never
    // built, and the default plan builds neither, leaving the tree an empty object.
    const ReadPlan everything{true, forRequests}, keysOnly{true, nullptr};
    struct Case {
        const char* name;
        std::string text;
        ReadPlan plan;
        // Absent means the message has no "data". Skipped means it was present but not wanted.
        // PastBound means it passed its own bound and is left out of the tree while the other keys
        // stay.
        Data data;
        // The keys share one bound, the outer object counted, so "a" with kMaxBuiltValues - 1
        // values is at the bound. When they pass it, every key including action_type is left out,
        // but "data" is still built under its own separate bound.
        bool keysPastBound;
        // The tree, as text; empty: the message as parsed.
        std::string tree;
    } cases[] = {
        {"ordinary", R"({"action_type":"ask","data":{"k":[1,"x"]},"from":"f","to":"t","x":2})",
         everything, Data::Built, false, ""},
        {"data not wanted by its type",
         R"({"action_type":"note","data":{"k":1},"from":"f","to":"t"})", everything, Data::Skipped,
         false, R"({"action_type":"note","from":"f","to":"t"})"},
        {"data read before a type that does not want it",
         R"({"data":{"k":1},"action_type":"note","from":"f","to":"t"})", everything, Data::Skipped,
         false, R"({"action_type":"note","from":"f","to":"t"})"},
        // A repeated "action_type": the later counts, whichever came before "data".
        {"data before a later type that wants it",
         R"({"action_type":"note","data":{"k":1},"action_type":"ask","from":"f","to":"t"})",
         everything, Data::Built, false, ""},
        {"data before a later type that does not want it",
         R"({"action_type":"ask","data":{"k":1},"action_type":"note","from":"f","to":"t"})",
         everything, Data::Skipped, false, R"({"action_type":"note","from":"f","to":"t"})"},
        {"data never wanted", R"({"action_type":"ask","data":1,"to":"t"})", keysOnly, Data::Skipped,
         false, R"({"action_type":"ask","to":"t"})"},
        {"no data", R"({"action_type":"ask","to":"t"})", everything, Data::Absent, false, ""},
        {"data at the bound", R"({"action_type":"ask","data":)" + atBound + "}", everything,
         Data::Built, false, ""},
        {"data past the bound", R"({"action_type":"ask","data":)" + pastBound + R"(,"x":1})",
         everything, Data::PastBound, false, R"({"action_type":"ask","x":1})"},
        {"the later data counts", R"({"action_type":"ask","data":)" + pastBound + R"(,"data":[7]})",
         everything, Data::Built, false, R"({"action_type":"ask","data":[7]})"},
        {"a key at the bound", R"({"a":)" + valuesInAll(kMaxBuiltValues - 1) + "}", keysOnly,
         Data::Absent, false, ""},
        {"a key past the bound", R"({"action_type":"ask","a":)" + atBound + R"(,"data":[7]})",
         everything, Data::Built, true, R"({"data":[7]})"},
        {"keys past the bound together", R"({"a":)" + half + R"(,"b":)" + halfAndOne + "}",
         keysOnly, Data::Absent, true, "{}"},
        {"keys past the bound and a large data",
         R"({"a":)" + half + R"(,"b":)" + halfAndOne + R"(,"data":)" + atBound + "}",
         ReadPlan{true, [](const std::string&) { return true; }}, Data::Built, true,
         R"({"data":)" + atBound + "}"},
        {"nothing asked", R"({"action_type":"ask","data":1,"x":[1]})", ReadPlan{}, Data::Skipped,
         false, "{}"},
    };
    for (const Case& c : cases) {
        ParsedMessage message = readMessage(c.text, c.plan);
        EXPECT_EQ(message.data, c.data) << c.name;
        EXPECT_EQ(message.keysPastBound, c.keysPastBound) << c.name;
        // An empty expected string stands for the whole message as the library parses it.
        EXPECT_EQ(message.tree, nlohmann::json::parse(c.tree.empty() ? c.text : c.tree)) << c.name;
        bool whole =
            c.plan.keys && !c.keysPastBound && (c.data == Data::Absent || c.data == Data::Built);
        // complete() holds only when keys were asked for and stayed within the bound and "data" is
        // absent or built. readWholeMessage, checked next, refuses any message past either bound
        // and otherwise must match the library's tree.
        EXPECT_EQ(message.complete(), whole) << c.name;
        // Read whole, a message past a bound is refused like one nested too deep.
        if (c.keysPastBound || c.data == Data::PastBound)
            EXPECT_THROW(readWholeMessage(c.text), nlohmann::json::parse_error) << c.name;
        else
            EXPECT_EQ(readWholeMessage(c.text).tree, nlohmann::json::parse(c.text)) << c.name;
    }
}

} // namespace
