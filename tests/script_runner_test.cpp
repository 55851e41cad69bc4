// The script runner against the simulator's JavaScript suite, and its text helpers.
#include <gtest/gtest.h>

#include <memory>
#include <stdexcept>
#include <string>
#include <utility>

#include "host_sdk/ScriptRunner.h"
#include "host_sdk/SuiteHolder.h"
#include "host_simulator/HostSimulator.h"
#include "tests/support/LinkedHost.h"

namespace {

class ScriptRunnerTest : public ::testing::Test {
  protected:
    void SetUp() override { testsupport::linkHostToPluginCode(); }
    void TearDown() override {
        EXPECT_EQ(sim.liveScriptContexts(), 0);
        EXPECT_TRUE(sim.violations().empty());
        ReleaseAllSuites();
    }
    hostsim::Simulator& sim = hostsim::Simulator::instance();
    ScriptRunner runner;
};

struct RunCase {
    std::u16string hostResult;
    SPErr status;
    std::string expected;
};

TEST_F(ScriptRunnerTest, ResultTextByStatus) {
    const RunCase cases[] = {
        {u"42", 0, "42"},
        {u"\u4e2d", 0, "\xe4\xb8\xad"},           // the whole character, in UTF-8
        {u"a\U0001F600", 0, "a\xf0\x9f\x98\x80"}, // a surrogate pair
        {u"partial", kScriptError, ""},
        {u"other error", -1, "other error"}, // only 'ScEr' drops the text
    };
    for (const RunCase& c : cases) {
        SCOPED_TRACE(c.expected);
        sim.scriptResult = c.hostResult;
        sim.scriptStatus = c.status;
        EXPECT_EQ(runner.Run("1+1"), c.expected);
    }
}

TEST_F(ScriptRunnerTest, HostReceivesTheScriptAsUtf16OnTheMainThread) {
    runner.Run("alert('\xe4\xbd\xa0\xe5\xa5\xbd')");
    runner.Run(""); // still executed, with only the terminating unit
    auto scripts = sim.lastScripts();
    ASSERT_EQ(scripts.size(), 2u);
    EXPECT_EQ(scripts[0].script, u"alert('\u4f60\u597d')");
    EXPECT_EQ(scripts[0].threadId, sim.mainThreadId());
    EXPECT_EQ(scripts[1].script, u"");
}

// The host counts every script but keeps only the last few: a long session of large
// scripts does not grow it.
TEST_F(ScriptRunnerTest, HostCountsEveryScriptAndKeepsTheLastFew) {
    const size_t runs = hostsim::Simulator::kKeptScripts + 3;
    for (size_t i = 0; i < runs; ++i)
        runner.Run("s" + std::to_string(i));
    EXPECT_EQ(sim.scriptCount(), runs);
    auto scripts = sim.lastScripts();
    ASSERT_EQ(scripts.size(), hostsim::Simulator::kKeptScripts);
    for (size_t i = 0; i < scripts.size(); ++i) {
        std::string expected = "s" + std::to_string(runs - scripts.size() + i);
        EXPECT_EQ(scripts[i].script, std::u16string(expected.begin(), expected.end()));
    }
}

TEST_F(ScriptRunnerTest, NoContextMeansNoScript) {
    sim.createContextStatus = -1;
    EXPECT_EQ(runner.Run("1"), "");
    EXPECT_EQ(sim.scriptCount(), 0u);
}

// Neither text reaches the host: a U+0000 would cut the script short there.
TEST_F(ScriptRunnerTest, InvalidTextIsRefusedAndTheContextReleased) {
    for (const std::string& script :
         {std::string("bad \xff"), std::string("a\0b", 3), std::string("\0", 1)}) {
        EXPECT_THROW(runner.Run(script), std::range_error) << script.size();
        EXPECT_EQ(sim.scriptCount(), 0u);
    }
}

TEST(ScriptTextTest, Utf8ToUtf16) {
    std::unique_ptr<char16_t[]> units(Utf8ToUtf16Alloc("a\xf0\x9f\x98\x80"));
    const char16_t expected[] = {0x0061, 0xD83D, 0xDE00, 0};
    for (int i = 0; i < 4; ++i)
        EXPECT_EQ(units[i], expected[i]) << i;
    std::unique_ptr<char16_t[]> empty(Utf8ToUtf16Alloc(""));
    EXPECT_EQ(empty[0], 0);
}

TEST(ScriptTextTest, Utf8ToUtf16RejectsMalformedText) {
    const char* bad[] = {"\xff",         "\xc0\xaf",         "\xe4\xb8",
                         "\xed\xa0\x80", "\xf4\x90\x80\x80", "a\x80"};
    for (const char* text : bad)
        EXPECT_THROW(delete[] Utf8ToUtf16Alloc(text), std::range_error) << text;
}

TEST(ScriptTextTest, Utf16ToString) {
    EXPECT_EQ(Utf16ToString(nullptr), "");
    EXPECT_EQ(Utf16ToString(u"42"), "42");
    EXPECT_EQ(Utf16ToString(u"\u4e2d\u00e9"), "\xe4\xb8\xad\xc3\xa9");
    const char16_t lone[] = {0xD83D, u'x', 0};
    EXPECT_EQ(Utf16ToString(lone), "\xef\xbf\xbdx");
}

TEST(ScriptTextTest, CopyUtf16WritesCountUnitsAndATerminator) {
    char16_t destination[3] = {u'x', u'x', u'x'};
    CopyUtf16(u"ab", destination, 0);
    EXPECT_EQ(destination[0], 0);
    EXPECT_EQ(destination[1], u'x');
    CopyUtf16(u"ab", destination, 2);
    EXPECT_EQ(std::u16string(destination), u"ab");
}

// Known answers of the djb2 hash in its XOR form, with 32-bit wrap-around: bytes above
// 0x7F count as unsigned, and results past 2^31 come out negative.
TEST(ScriptTextTest, HashName) {
    const std::pair<std::string, int32_t> cases[] = {
        {"", 5381},
        {"a", 177604},
        {"abc", 193409669},
        {"Background", -406983029},
        {"\xff layer name", 1766181758},
        {"\xE5\x9B\xBE\xE5\xB1\x82 1", -1734198142},
    };
    for (const auto& [text, hash] : cases)
        EXPECT_EQ(HashName(text), hash) << text;
}

} // namespace
