// The entry point and the start-up and shut-down sequences, with the plug-in's code linked
// into this program and the host simulator standing in for Photoshop.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <memory>
#include <optional>

#include <nlohmann/json.hpp>

#include "controller/BallState.h"
#include "controller/HostState.h"
#include "controller/LaunchThread.h"
#include "controller/PluginEntry.h"
#include "controller/WorkQueue.h"
#include "host_sdk/SuiteHolder.h"
#include "host_simulator/HostSimulator.h"
#include "tests/support/CaptureStdout.h"
#include "tests/support/FileHolder.h"
#include "tests/support/TempAppData.h"

namespace {

const std::string kSelectBackground = "{'null': ref('Lyr ' name \"Background\")}";

class EntryTest : public ::testing::Test {
  protected:
    void SetUp() override {
        sim.start();
        sim.reset();
        sim.setEntryPoint(&AutoPluginMain);
        ReleaseAllSuites();
    }
    void TearDown() override {
        if (state->started)
            sim.call("SP Interface", "Shutdown");
        EXPECT_TRUE(sim.violations().empty());
        EXPECT_EQ(sim.liveDescriptors(), 0);
        EXPECT_EQ(sim.liveReferences(), 0);
        EXPECT_EQ(sim.doubleFrees(), 0);
    }
    hostsim::Simulator& sim = hostsim::Simulator::instance();
    HostState* state = HostState::instance();
    testsupport::TempAppData appData;
};

struct EntryCase {
    const char* caller;
    const char* selector;
    bool selectsBackground;
    bool launchesCompanion;
};

TEST_F(EntryTest, CallerAndSelectorTable) {
    const EntryCase cases[] = {
        {"SP Interface", "About", false, true},     {"PS Photoshop", "Do It", true, true},
        {"PS Photoshop", "Something", true, false}, {"SP Interface", "Something", false, false},
        {"Another Caller", "Do It", false, false},  {"Another Caller", "About", false, false},
    };
    for (const EntryCase& c : cases) {
        SCOPED_TRACE(std::string(c.caller) + " / " + c.selector);
        sim.reset();
        testsupport::CaptureStdout out;
        EXPECT_EQ(sim.call(c.caller, c.selector), 0);
        auto plays = sim.plays();
        if (c.selectsBackground) {
            ASSERT_EQ(plays.size(), 1u);
            EXPECT_EQ(plays[0].event, FourCC("slct"));
            EXPECT_EQ(plays[0].descriptor, kSelectBackground);
            EXPECT_EQ(plays[0].dialogMode, 2);
        } else {
            EXPECT_TRUE(plays.empty());
        }
        EXPECT_EQ(out.text() == "Kavelo\n", c.launchesCompanion) << out.text();
        // Every call records the host's basic suite and plug-in reference.
        EXPECT_EQ(sSPBasic, sim.message().basic);
        EXPECT_EQ(state->basicSuite, sim.message().basic);
        EXPECT_EQ(state->pluginRef, sim.message().self);
    }
}

TEST_F(EntryTest, SelectorsAreComparedByTheHost) {
    // Only the host's own comparison can make these texts equal.
    sim.setCaseInsensitiveCompare(true);
    testsupport::CaptureStdout out;
    EXPECT_EQ(sim.call("sp interface", "ABOUT"), 0);
    EXPECT_EQ(out.text(), "Kavelo\n");
}

TEST_F(EntryTest, ExceptionBecomesParm) {
    sim.refuseSuite(kPSActionReferenceSuite, 3, -25);
    testsupport::CaptureStdout out;
    EXPECT_EQ(sim.call("PS Photoshop", "Do It"), int32_t(FourCC("Parm")));
    EXPECT_EQ(out.text(), ""); // the companion is not started after the failure
}

TEST_F(EntryTest, SelectResultIsIgnored) {
    sim.playHandler = [](const hostsim::PlayRecord&, hostsim::Descriptor& result, bool&) {
        result.put(FourCC("Msge"), hostsim::Value::Text("No layer named Background"));
        return OSErr(0);
    };
    EXPECT_EQ(sim.call("PS Photoshop", "Do It"), 0);
    sim.playHandler = [](const hostsim::PlayRecord&, hostsim::Descriptor&, bool&) {
        return OSErr(-128);
    };
    EXPECT_EQ(sim.call("PS Photoshop", "Do It"), 0);
}

TEST_F(EntryTest, StartupAndShutdownRunTheirSteps) {
    testsupport::CaptureStdout out;
    ASSERT_EQ(sim.call("SP Interface", "Startup"), 0);
    EXPECT_TRUE(state->started);
    EXPECT_NE(state->server, nullptr);
    EXPECT_NE(state->scriptRunner, nullptr);
    EXPECT_EQ(state->hostWindow, sim.mainWindow());
    EXPECT_EQ(GetWindowLongPtrW(sim.mainWindow(), GWLP_WNDPROC),
              reinterpret_cast<LONG_PTR>(&hostWindowProc));
    EXPECT_NE(state->hostTimer, 0u);
    EXPECT_TRUE(state->notifierRegistered);
    ASSERT_EQ(sim.notifiers().size(), 1u);
    EXPECT_EQ(sim.notifiers()[0].event, FourCC("All "));
    EXPECT_EQ(sim.notifiers()[0].plugin, sim.message().self);
    EXPECT_EQ(state->eventNames,
              (std::vector<std::string>{"notify", "modalStateChanged", "newDocument", "open"}));
    EXPECT_NE(out.text().find("appPath:" + state->getAppPath() + ",id: " + state->hostId + "\n"),
              std::string::npos);

    // A second start-up in the same load neither subclasses its own subclass nor
    // registers a second notifier.
    LONG_PTR original = state->prevHostWndProc;
    EXPECT_EQ(sim.call("SP Interface", "Startup"), 0);
    EXPECT_EQ(state->prevHostWndProc, original);
    EXPECT_EQ(sim.notifiers().size(), 1u);

    ASSERT_EQ(sim.call("SP Interface", "Shutdown"), 0);
    EXPECT_FALSE(state->started);
    EXPECT_EQ(state->server, nullptr);
    EXPECT_EQ(state->scriptRunner, nullptr);
    EXPECT_EQ(GetWindowLongPtrW(sim.mainWindow(), GWLP_WNDPROC), original);
    EXPECT_EQ(state->hostTimer, 0u);
    EXPECT_EQ(sim.removeNotifyCalls, 1);
    EXPECT_EQ(sim.lastRemovePlugin, sim.message().self);
    EXPECT_EQ(sim.lastRemoveEvent, FourCC("All "));
    EXPECT_TRUE(sim.notifiers().empty());
    EXPECT_FALSE(state->notifierRegistered);
    EXPECT_NE(out.text().find(
                  "sendMsg datas:{\"action_type\":\"ps_close\",\"from\":\"kavelo_main\",\"to\":"
                  "\"ps_native\"}\n"),
              std::string::npos);
    EXPECT_EQ(sPSActionControl.suite, nullptr); // suites released last
}

TEST_F(EntryTest, RefusedNotifierIsReturnedAndEveryOtherStepRuns) {
    sim.addNotifyStatus = -50;
    testsupport::CaptureStdout out;
    EXPECT_EQ(sim.call("SP Interface", "Startup"), -50);
    EXPECT_TRUE(state->started);
    EXPECT_FALSE(state->notifierRegistered);
    EXPECT_NE(state->server, nullptr);
    EXPECT_NE(state->hostTimer, 0u);
    EXPECT_EQ(state->eventNames.size(), 4u);

    EXPECT_EQ(sim.call("SP Interface", "Shutdown"), 0);
    EXPECT_EQ(sim.removeNotifyCalls, 0);
}

// Shut-down runs every step whatever fails. A removal the host refuses is its status;
// a step that throws (the action control suite refused: the removal cannot even be
// called) makes the result 'Parm'.
TEST_F(EntryTest, ShutdownRunsEveryStepAndReturnsRemovalStatusOrParm) {
    struct Case {
        const char* name;
        OSErr removeStatus;
        bool refuseActionControl;
        int32_t result;
    } cases[] = {{"removal refused", -43, false, -43},
                 {"a step throws", 0, true, int32_t(FourCC("Parm"))}};
    for (const Case& c : cases) {
        sim.reset();
        ASSERT_EQ(sim.call("SP Interface", "Startup"), 0) << c.name;
        sim.removeNotifyStatus = c.removeStatus;
        if (c.refuseActionControl) {
            sPSActionControl.Unload();
            sim.refuseSuite(kPSActionControlSuite, 3, -9);
        }
        sPSActionDescriptor.Load();
        EXPECT_EQ(sim.call("SP Interface", "Shutdown"), c.result) << c.name;
        // The failure did not stop the steps after it.
        EXPECT_FALSE(state->started) << c.name;
        EXPECT_EQ(state->server, nullptr) << c.name;
        EXPECT_EQ(sPSActionDescriptor.suite, nullptr) << c.name;
        EXPECT_EQ(sPSActionControl.suite, nullptr) << c.name;

        // The notifier that shut-down could not remove is still the host's: the next
        // start-up registers no second one, and its shut-down removes it.
        sim.allowAllSuites();
        sim.removeNotifyStatus = 0;
        EXPECT_EQ(sim.notifiers().size(), 1u) << c.name;
        ASSERT_EQ(sim.call("SP Interface", "Startup"), 0) << c.name;
        EXPECT_EQ(sim.notifiers().size(), 1u) << c.name;
        EXPECT_EQ(sim.call("SP Interface", "Shutdown"), 0) << c.name;
        EXPECT_TRUE(sim.notifiers().empty()) << c.name;
    }
}

// Start-up replays the stored ball state to the main thread, whatever its keys, or the
// default when none is stored; both are stored again once read. A file that another
// program holds without read sharing gives the default, which must not be stored. The
// read, the store and the decision of the switch happen on the launch thread; the main
// thread's next tick would take the switch.
TEST_F(EntryTest, StartupReplaysTheStoredFloatInfo) {
    const std::string byDefault = "{\"stat\":true,\"temp_path\":\"\"}";
    const char* turnedOff = "{\"float_info\":{\"stat\":false,\"temp_path\":\"\"}}";
    struct Case {
        const char* file; // nullptr: no file
        bool held;
        std::string posted;
        bool stored;
    } cases[] = {
        {nullptr, false, byDefault, true},
        {"{\"float_info\":{\"temp_path\":\"\",\"stat\":false,\"extra\":[1]},\"tools\":[]}", false,
         "{\"extra\":[1],\"stat\":false,\"temp_path\":\"\"}", true},
        {"{\"float_info\":null}", false, byDefault, true},
        {"{\"tools\":[]}", false, byDefault, true},
        {"", false, byDefault, true},
        {turnedOff, true, byDefault, false},
        {"{\"float_info\":{\"stat\":false}", false, byDefault, false},
        {"[{\"float_info\":{\"stat\":false}}]", false, byDefault, false},
    };
    const std::filesystem::path configFile =
        appData.folder() / "Kavelo" / "Usr" / "plugin_config.json";
    // The ball's image at hand, so every state goes as far as the switch.
    const std::filesystem::path temp = appData.folder() / "temp";
    std::filesystem::create_directories(temp);
    std::ofstream(temp / "floating_kavelo.png") << "png";
    wchar_t savedTemp[32768] = {0};
    DWORD savedLength = GetEnvironmentVariableW(L"TMP", savedTemp, 32768);
    testsupport::setEnvironment(L"TMP", temp.wstring() + L"\\");
    auto text = [&] {
        std::ifstream in(configFile, std::ios::binary);
        return std::string(std::istreambuf_iterator<char>(in), {});
    };
    for (const Case& c : cases) {
        std::string label = std::string(c.file ? c.file : "<no file>") + (c.held ? " held" : "");
        std::filesystem::remove(configFile);
        if (c.file != nullptr) {
            std::filesystem::create_directories(configFile.parent_path());
            std::ofstream(configFile, std::ios::binary) << c.file;
        }
        std::unique_ptr<testsupport::FileHolder> holder;
        if (c.held) {
            holder = std::make_unique<testsupport::FileHolder>(configFile, L"none");
            ASSERT_TRUE(holder->held()) << label << ": " << holder->whyNotHeld();
        }
        testsupport::CaptureStdout out;
        ASSERT_EQ(sim.call("SP Interface", "Startup"), 0) << label;
        // No message is pumped: no tick takes the switch.
        ASSERT_TRUE(waitForBallChangesIdle(20000)) << label;
        holder.reset();
        std::optional<BallSwitch> decided = takeBallSwitch();
        std::string after = text();
        sim.call("SP Interface", "Shutdown");
        ASSERT_TRUE(decided.has_value()) << label << out.text();
        nlohmann::json posted = nlohmann::json::parse(c.posted);
        EXPECT_EQ(decided->enabled, posted.at("stat").get<bool>()) << label;
        if (c.stored)
            EXPECT_EQ(nlohmann::json::parse(after).at("float_info"), posted) << label << after;
        else
            EXPECT_EQ(after, c.file) << label;
    }
    if (savedLength > 0 && savedLength < 32768)
        testsupport::setEnvironment(L"TMP", savedTemp);
    else
        testsupport::unsetEnvironment(L"TMP");
}

// A configuration that is no JSON object does not stop start-up: the server, the timer
// and the notifier are there as without a file, and the file is left as it is.
TEST_F(EntryTest, BrokenConfigurationStillStartsEverything) {
    const std::filesystem::path configFile =
        appData.folder() / "Kavelo" / "Usr" / "plugin_config.json";
    std::filesystem::create_directories(configFile.parent_path());
    std::ofstream(configFile, std::ios::binary) << "[1,2]";
    testsupport::CaptureStdout out;
    EXPECT_EQ(sim.call("SP Interface", "Startup"), 0);
    EXPECT_TRUE(state->started);
    EXPECT_NE(state->server, nullptr);
    EXPECT_NE(state->hostTimer, 0u);
    EXPECT_EQ(sim.notifiers().size(), 1u);
    EXPECT_TRUE(waitForBallChangesIdle(20000)); // the file is read there
    EXPECT_NE(out.text().find("read config error: "), std::string::npos) << out.text();
    sim.call("SP Interface", "Shutdown");
    std::ifstream in(configFile, std::ios::binary);
    EXPECT_EQ(std::string(std::istreambuf_iterator<char>(in), {}), "[1,2]");
}

} // namespace
