// Requests from a real WebSocket client registered as "kavelo_main" to the plug-in
// module loaded in the host simulator.
#include <gtest/gtest.h>

#include <string>

#include "controller/ConfigBounds.h"
#include "host_simulator/HostSimulator.h"
#include "tests/support/PluginFixture.h"
#include "tests/support/TempAppData.h"
#include "tests/support/WsTestClient.h"

namespace {

// Builds the exact request text: action_type first, then the optional data member followed by a
// comma, then from and to. For example, request("get_key", R"("data":{"key":"a"})") gives
// {"action_type":"get_key","data":{"key":"a"},"from":"kavelo_main","to":"ps_native"}.
std::string request(const std::string& type, const std::string& dataMember = "") {
    return R"({"action_type":")" + type + "\"," + dataMember + (dataMember.empty() ? "" : ",") +
           R"("from":"kavelo_main","to":"ps_native"})";
}

// Expected return frames are compared byte for byte, so key order and the absence of spaces must
// match what the plug-in writes.
std::string reply(const std::string& body) {
    return R"({"action_type":"return","data":)" + body +
           R"(,"from":"ps_native","to":"kavelo_main"})";
}

class RequestsEndToEnd : public ::testing::Test {
  protected:
    void SetUp() override {
        ASSERT_TRUE(plugin.loaded());
        // Sets the value the simulator answers for the version property before startup; the
        // version test expects it to be reported as "24.1.0".
        plugin.sim.properties[{FourCC("8BIM"), FourCC("vers")}] = 0x180100;
        plugin.sim.propertyStatus = 0;
        ASSERT_EQ(plugin.startup(), 0);
        // The id query parameter registers this client as "kavelo_main", the name every reply is
        // addressed to.
        ASSERT_TRUE(companion.connectOnceListening("ws://127.0.0.1:6701/?id=kavelo_main"));
    }
    // Any host-API misuse the simulator recorded during the test fails it here.
    void TearDown() override { EXPECT_TRUE(plugin.sim.violations().empty()); }
    // The reply: focus frames that Photoshop's window may send meanwhile are passed over.
    std::string ask(const std::string& text) {
        companion.send(text);
        // At most ten frames are read, each waiting up to 3000 ms. A timeout yields "<no reply>",
        // which lacks the focus prefix and so returns at once. rfind with position 0 is a prefix
        // test.
        for (int frames = 0; frames < 10; ++frames) {
            std::string frame = companion.receive(3000).value_or("<no reply>");
            if (frame.rfind(R"({"action_type":"update_active_stat",)", 0) != 0)
                return frame;
        }
        return "<no reply>";
    }

    testsupport::TempAppData appData;
    testsupport::LoadedPlugin plugin;
    testsupport::WsTestClient companion;
};

TEST_F(RequestsEndToEnd, VersionAfterTheFirstTickAndAppPath) {
    // The first tick reads the version.
    ASSERT_TRUE(plugin.sim.pumpUntil(
        [&] {
            // The version reply is checked only after the host property has been read at least
            // once.
            return plugin.sim.propertyGets[{FourCC("8BIM"), FourCC("vers")}] > 0;
        },
        3000));
    EXPECT_EQ(ask(request("get_ps_version")),
              reply(R"({"code":1,"data":"24.1.0","msg":"success"})"));
    std::string path = ask(request("get_app_path"));
    // The path differs from machine to machine, so only the reply's prefix and its ".exe" ending
    // are checked.
    EXPECT_EQ(path.rfind(R"({"action_type":"return","data":{"code":1,"data":")", 0), 0u) << path;
    EXPECT_NE(path.find(R"(.exe","msg":"success"},"from":"ps_native","to":"kavelo_main"})"),
              std::string::npos)
        << path;
}

TEST_F(RequestsEndToEnd, UserInfoAndKeysRoundTrip) {
    // Before any set_user_info, the plug-in answers code -10.
    EXPECT_EQ(ask(request("get_user_info")), reply(R"({"code":-10,"msg":"not login"})"));
    EXPECT_EQ(ask(request("set_user_info", R"("data":{"name":"张三"})")),
              reply(R"({"code":1,"msg":"success"})"));
    EXPECT_EQ(ask(request("get_user_info")),
              reply(R"({"code":1,"data":{"name":"张三"},"msg":"success"})"));
    // get_key with "user_info" returns the same stored object as get_user_info.
    EXPECT_EQ(ask(request("get_key", R"("data":{"key":"user_info"})")),
              reply(R"({"code":1,"data":{"name":"张三"},"msg":"success"})"));
    // An unknown key gives code -1 with an explicit null data.
    EXPECT_EQ(ask(request("get_key", R"("data":{"key":"absent"})")),
              reply(R"({"code":-1,"data":null,"msg":"not found key"})"));
}

TEST_F(RequestsEndToEnd, JsxIsAnsweredThenRunsOnTheMainThread) {
    // The custom raw-string delimiter is needed because the payload contains the sequence )".
    EXPECT_EQ(ask(request("jsx", R"x("data":"alert('你好')")x")),
              reply(R"({"code":1,"msg":"success"})"));
    // The success reply comes first; the script runs only once the simulator's main loop is
    // pumped.
    ASSERT_TRUE(plugin.sim.pumpUntil([&] { return plugin.sim.scriptCount() > 0; }, 2000));
    auto scripts = plugin.sim.lastScripts();
    ASSERT_EQ(scripts.size(), 1u);
    // The UTF-8 text from the request reaches the host as UTF-16.
    EXPECT_EQ(scripts[0].script, u"alert('\u4f60\u597d')");
    EXPECT_EQ(scripts[0].threadId, plugin.sim.mainThreadId());
}

// A companion's list of 5000 tools is stored and answered whole over the link; a list
// whose configuration would pass the bound gets no reply (the next request's reply comes
// first) and leaves the stored list as it was.
TEST_F(RequestsEndToEnd, ThousandsOfToolsAreStoredAndAListPastTheBoundIsRefused) {
    std::string tools = "[";
    for (int i = 0; i < 5000; ++i) {
        std::string n = std::to_string(100000 + i);
        tools += std::string(i == 0 ? "" : ",") + R"({"name":"tool )" + n + R"(","process":"tool)" +
                 n + R"(.exe","version":"1.0.0","windows_app_path":"C:\\Program Files\\Kavelo\\)" +
                 R"(tools\\tool)" + n + R"(\\tool)" + n + R"(.exe"})";
    }
    tools += "]";
    // The list exceeds 700,000 bytes, so a large payload is exercised both ways.
    ASSERT_GT(tools.size(), 5000u * 140);
    EXPECT_EQ(ask(request("set_tool_list", "\"data\":" + tools)),
              reply(R"({"code":1,"msg":"success"})"));
    const std::string answered = reply(R"({"code":1,"data":)" + tools + R"(,"msg":"success"})");
    // == inside EXPECT_TRUE keeps a mismatch from printing both huge strings.
    EXPECT_TRUE(ask(request("get_tool_list")) == answered);

    // Sent without ask because this request must get no reply; its text exceeds kMaxConfigBytes by
    // the quotes and surrounding JSON.
    companion.send(
        request("set_tool_list", "\"data\":\"" + std::string(kMaxConfigBytes, 'x') + "\""));
    // The first frame received belongs to get_app_path, which shows that the refused request was
    // never answered.
    EXPECT_EQ(ask(request("get_app_path"))
                  .rfind(R"({"action_type":"return","data":{"code":1,"data":")", 0),
              0u);
    EXPECT_TRUE(ask(request("get_tool_list")) == answered);
}

// Photoshop's main window gaining and losing the application focus.
TEST_F(RequestsEndToEnd, ActivationReachesTheCompanionAsFocusFrames) {
    // ask waits for the reply, so the client is registered before any focus frame is expected.
    ask(request("get_ps_version")); // the server knows "kavelo_main" from here on
    // SendMessageW is synchronous. TRUE (gaining focus) should yield "focus", and FALSE below
    // should yield "defocus".
    SendMessageW(plugin.sim.mainWindow(), WM_ACTIVATEAPP, TRUE, 0);
    EXPECT_EQ(companion.receive(3000).value_or("<none>"),
              R"({"action_type":"update_active_stat","data":{"key":"focus","msg":"获得焦点"},)"
              R"("from":"kavelo_main","to":"ps_native"})");
    SendMessageW(plugin.sim.mainWindow(), WM_ACTIVATEAPP, FALSE, 0);
    EXPECT_EQ(companion.receive(3000).value_or("<none>"),
              R"({"action_type":"update_active_stat","data":{"key":"defocus","msg":"失去焦点"},)"
              R"("from":"kavelo_main","to":"ps_native"})");
}

} // namespace
