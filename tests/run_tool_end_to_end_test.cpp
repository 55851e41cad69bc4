// "run_tool" end to end: the plug-in in the host simulator, real WebSocket clients, and
// the stand-in companion and tool programs recording what reaches them.
#include <gtest/gtest.h>

#include <windows.h>

#include <filesystem>
#include <fstream>
#include <memory>
#include <optional>

#include <nlohmann/json.hpp>

#include "tests/support/PluginFixture.h"
#include "tests/support/StandInPrograms.h"
#include "tests/support/TempAppData.h"
#include "tests/support/WsTestClient.h"

namespace {

namespace fs = std::filesystem;
using testsupport::Received;

constexpr const char* kServer = "ws://127.0.0.1:6701/?id=";

std::string utf8(const std::wstring& text) {
    return fs::path(text).u8string();
}

std::string runTool(const std::string& appPath, const std::string& to,
                    const std::string& function) {
    // Spacing and key order of the requester's own text must survive the hand-on.
    return "{ \"to\":\"" + to + "\", \"action_type\":\"run_tool\", \"from\":\"kavelo_electron\"," +
           " \"data\":{\"windows_app_path\":" + nlohmann::json(appPath).dump() +
           ",\"process\":\"p\",\"function\":" + nlohmann::json(function).dump() + "}, \"x\":1 }";
}

// "kavelo_main" also hears of the host's focus changes, which may come at any moment.
bool isFocusNotification(const std::string& text) {
    const nlohmann::json message = nlohmann::json::parse(text, nullptr, false);
    return message.is_object() && message.value("action_type", "") == "update_active_stat";
}

class RunToolEndToEnd : public ::testing::Test {
  protected:
    void SetUp() override {
        folder = testsupport::freshTempFolder(L"run_tool_e2e");
        testsupport::unsetEnvironment(L"Kavelo");
        plugin = std::make_unique<testsupport::LoadedPlugin>();
        ASSERT_TRUE(plugin->loaded());
        plugin->startup();
        requester = std::make_unique<testsupport::WsTestClient>();
        ASSERT_TRUE(
            requester->connectOnceListening(std::string(kServer) + "kavelo_electron", 5000));
        // The answer to "get_ps_version" shows the server knows the requester by its id.
        requester->send("{\"action_type\":\"get_ps_version\",\"from\":\"kavelo_electron\",\"to\":"
                        "\"ps_native\"}");
        ASSERT_TRUE(requester->receive(3000));
    }
    void TearDown() override {
        requester.reset();
        plugin.reset();
        for (const std::wstring& name : started)
            testsupport::endProcessesNamed(name);
        testsupport::unsetEnvironment(L"Kavelo");
    }
    std::wstring tool(const std::wstring& name, const testsupport::StandInSettings& settings) {
        started.push_back(name);
        return testsupport::prepareTool(folder, name, settings);
    }
    // The -999 replies the requester gets until `timeoutMs` of silence.
    int undeliveredReplies(int silenceMs) {
        int count = 0;
        while (auto reply = requester->receive(silenceMs)) {
            nlohmann::json parsed = nlohmann::json::parse(*reply);
            if (parsed["data"]["code"] == -999)
                ++count;
        }
        return count;
    }

    testsupport::TempAppData appData;
    std::wstring folder;
    std::vector<std::wstring> started;
    std::unique_ptr<testsupport::LoadedPlugin> plugin;
    std::unique_ptr<testsupport::WsTestClient> requester;
};

TEST_F(RunToolEndToEnd, ARunningConnectedToolGetsTheRequestOnceByteForByte) {
    std::wstring exe = tool(L"kve2e_connected.exe", {{"id", "tool_a"}});
    testsupport::StartedProgram program(exe);
    ASSERT_TRUE(
        testsupport::waitUntil([&] { return testsupport::readReceived(exe).opened; }, 10000));
    std::string request = runTool(utf8(exe), "tool_a", "m#kve2e_connected");
    requester->send(request);
    ASSERT_TRUE(testsupport::waitUntil(
        [&] { return !testsupport::readReceived(exe).texts.empty(); }, 5000));
    EXPECT_TRUE(requester->receivesNothing(2500)); // no -999, no retry
    EXPECT_EQ(testsupport::readReceived(exe).texts, std::vector<std::string>{request});
}

// A request that names a running tool under another spelling of its path finds it by the
// name of the file the path resolves to, the name it runs under: an 8.3 short name, a
// trailing dot or space, a "\\?\" prefix. Each is handed on at once and nothing more
// is started.
TEST_F(RunToolEndToEnd, AToolNamedUnderAnotherSpellingGetsItsRequest) {
    std::wstring exe = tool(L"kve2e_spelled_long_name.exe", {{"id", "tool_spelled"}});
    testsupport::StartedProgram program(exe);
    ASSERT_TRUE(
        testsupport::waitUntil([&] { return testsupport::readReceived(exe).opened; }, 10000));
    wchar_t shortPath[MAX_PATH] = {0};
    DWORD length = GetShortPathNameW(exe.c_str(), shortPath, MAX_PATH);
    ASSERT_TRUE(length > 0 && length < MAX_PATH);
    ASSERT_NE(fs::path(shortPath).filename(), fs::path(exe).filename());
    struct Case {
        const char* name;
        std::string path;
    } cases[] = {{"short name", utf8(shortPath)},
                 {"trailing dot", utf8(exe) + "."},
                 {"trailing space", utf8(exe) + " "},
                 {"trailing dots and spaces", utf8(exe) + ". ."},
                 {"verbatim prefix", "\\\\?\\" + utf8(exe)},
                 {"verbatim short name", "\\\\?\\" + utf8(shortPath)}};
    std::vector<std::string> sent;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        sent.push_back(runTool(c.path, "tool_spelled", "m#x"));
        requester->send(sent.back());
        EXPECT_TRUE(testsupport::waitUntil(
            [&] { return testsupport::readReceived(exe).texts.size() == sent.size(); }, 5000));
    }
    EXPECT_TRUE(requester->receivesNothing(1500)); // no -999: no attempt went unanswered
    EXPECT_EQ(testsupport::readReceived(exe).texts, sent);
    EXPECT_EQ(testsupport::countChildrenNamed(L"kve2e_spelled_long_name.exe"), 1u);
}

TEST_F(RunToolEndToEnd, AToolThatNeverConnectsGetsElevenAttemptsThenSilence) {
    // A tool already running gets all eleven attempts; one that the first attempt starts
    // is not running at that attempt's lookup, so only attempts 2 to 11 hand it on.
    struct Case {
        const wchar_t* name;
        bool alreadyRunning;
        int forwards;
    } cases[] = {{L"kve2e_started_silent.exe", false, 10}, {L"kve2e_running_silent.exe", true, 11}};
    for (const Case& c : cases) {
        std::wstring exe = tool(c.name, {{"connect_delay_ms", "never"}});
        std::unique_ptr<testsupport::StartedProgram> program;
        if (c.alreadyRunning)
            program = std::make_unique<testsupport::StartedProgram>(exe);
        requester->send(runTool(utf8(exe), "tool_silent", "m#x"));
        EXPECT_EQ(undeliveredReplies(2500), c.forwards) << utf8(c.name);
        EXPECT_TRUE(testsupport::findProcessNamed(c.name) != 0) << utf8(c.name);
    }
}

TEST_F(RunToolEndToEnd, AToolThatConnectsLateGetsTheRequestOnce) {
    std::wstring exe = tool(L"kve2e_late.exe", {{"id", "tool_late"}, {"connect_delay_ms", "2500"}});
    std::string request = runTool(utf8(exe), "tool_late", "m#x");
    requester->send(request);
    ASSERT_TRUE(testsupport::waitUntil(
        [&] { return !testsupport::readReceived(exe).texts.empty(); }, 15000));
    undeliveredReplies(2500);
    EXPECT_EQ(testsupport::readReceived(exe).texts, std::vector<std::string>{request});
}

TEST_F(RunToolEndToEnd, TheCompanionStandsInForAMissingTool) {
    std::wstring companion = testsupport::prepareCompanion(folder + L"\\companion", {});
    started.push_back(L"Kavelo.exe");
    testsupport::setEnvironment(L"Kavelo", companion);
    std::string request = runTool(utf8(folder + L"\\missing.exe"), "tool_gone", "m#x");
    requester->send(request);
    // The companion, connected as "kavelo_main", also gets the host's focus changes: wait
    // for the request itself, then check that it came once and nothing else did.
    auto requestsSeen = [&] {
        std::vector<std::string> others;
        for (const std::string& text : testsupport::readReceived(companion).texts) {
            if (!isFocusNotification(text))
                others.push_back(text);
        }
        return others;
    };
    ASSERT_TRUE(testsupport::waitUntil([&] { return !requestsSeen().empty(); }, 15000));
    undeliveredReplies(2500);
    EXPECT_EQ(requestsSeen(), std::vector<std::string>{request});
}

TEST_F(RunToolEndToEnd, NoProgramAtAllIsAnsweredOnceAtTheCompanionClient) {
    testsupport::WsTestClient companion;
    ASSERT_TRUE(companion.connectOnceListening(std::string(kServer) + "kavelo_main"));
    // Focus notifications may come at any moment, before the reply too: the previous
    // test's stand-in programs have just ended, and the host window gets the focus back.
    auto nextBesidesFocus = [&companion](DWORD timeoutMs) -> std::optional<std::string> {
        for (int i = 0; i < 100; ++i) {
            std::optional<std::string> text = companion.receive(timeoutMs);
            if (!text || !isFocusNotification(*text))
                return text;
        }
        return std::nullopt;
    };
    requester->send(runTool(utf8(folder + L"\\missing.exe"), "tool_gone", "m#x"));
    auto reply = nextBesidesFocus(5000);
    ASSERT_TRUE(reply);
    EXPECT_EQ(*reply, "{\"action_type\":\"return\",\"data\":{\"code\":-1,\"msg\":\"app not "
                      "found\"},\"from\":\"kavelo_main\",\"to\":\"kavelo_electron\",\"x\":1}");
    // Nothing more about the request.
    EXPECT_EQ(nextBesidesFocus(2500), std::nullopt);
}

TEST_F(RunToolEndToEnd, AMinimisedToolIsRaisedByTheTitleInFunction) {
    std::wstring exe = tool(L"kve2e_minimised.exe",
                            {{"title", "Stand-in Tool"}, {"show", "minimized"}, {"id", "tool_m"}});
    testsupport::StartedProgram program(exe);
    HWND window = FindWindowW(nullptr, L"Stand-in Tool");
    ASSERT_NE(window, nullptr);
    ASSERT_TRUE(IsIconic(window));
    requester->send(runTool(utf8(exe), "tool_m", "menu#Stand-in Tool"));
    EXPECT_TRUE(testsupport::waitUntil([&] { return !IsIconic(window); }, 5000));
}

TEST_F(RunToolEndToEnd, ASecondRequestReplacesThePendingOne) {
    // The first request waits for a tool that connects late. A second one for the same
    // tool takes its place; a second one that ends in "app not found" leaves it pending.
    struct Case {
        const wchar_t* name;
        const char* id;
        bool secondFindsItsProgram;
    } cases[] = {{L"kve2e_replaced.exe", "tool_replaced", true},
                 {L"kve2e_kept.exe", "tool_kept", false}};
    for (const Case& c : cases) {
        std::wstring exe = tool(c.name, {{"id", c.id}, {"connect_delay_ms", "2500"}});
        std::string first = runTool(utf8(exe), c.id, "m#first");
        std::string second = c.secondFindsItsProgram
                                 ? runTool(utf8(exe), c.id, "m#second")
                                 : runTool(utf8(folder + L"\\missing.exe"), c.id, "m#second");
        requester->send(first);
        requester->send(second);
        ASSERT_TRUE(testsupport::waitUntil(
            [&] { return !testsupport::readReceived(exe).texts.empty(); }, 15000));
        undeliveredReplies(2500);
        EXPECT_EQ(testsupport::readReceived(exe).texts,
                  std::vector<std::string>{c.secondFindsItsProgram ? second : first})
            << utf8(c.name);
    }
}

TEST_F(RunToolEndToEnd, GetToolListWithoutToolsStartsTheCompanion) {
    // The companion is found through the environment, or through the path it recorded
    // in the configuration (which then holds no tools either).
    struct Case {
        const wchar_t* subfolder;
        bool fromConfiguration;
    } cases[] = {{L"\\env", false}, {L"\\config", true}};
    started.push_back(L"Kavelo.exe");
    for (const Case& c : cases) {
        std::wstring companion =
            testsupport::prepareCompanion(folder + c.subfolder, {{"connect_delay_ms", "never"}});
        if (c.fromConfiguration) {
            fs::path config = appData.folder() / "Kavelo" / "Usr";
            fs::create_directories(config);
            std::ofstream(config / "plugin_config.json")
                << nlohmann::json{{"app_info", {{"app_path", utf8(companion)}}}}.dump();
        } else {
            testsupport::setEnvironment(L"Kavelo", companion);
        }
        requester->send("{\"action_type\":\"get_tool_list\",\"from\":\"kavelo_electron\",\"to\":"
                        "\"ps_native\"}");
        auto reply = requester->receive(10000);
        ASSERT_TRUE(reply) << utf8(c.subfolder);
        EXPECT_EQ(nlohmann::json::parse(*reply).value("action_type", ""), "return");
        EXPECT_TRUE(testsupport::waitUntil(
            [] { return testsupport::findProcessNamed(L"Kavelo.exe") != 0; }, 10000))
            << utf8(c.subfolder);
        testsupport::endProcessesNamed(L"Kavelo.exe");
        testsupport::unsetEnvironment(L"Kavelo");
    }
}

} // namespace
