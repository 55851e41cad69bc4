// The main-thread work queue, the timer's work and the host window subclass, with the
// host simulator standing in for Photoshop on this thread.
#include <gtest/gtest.h>

#include <sstream>

#include <fstream>
#include <functional>
#include <memory>
#include <atomic>
#include <future>
#include <thread>
#include <vector>

#include <nlohmann/json.hpp>

#include "controller/BallState.h"
#include "controller/ConfigBounds.h"
#include "controller/ConfigStore.h"
#include "controller/FloatBallWindow.h"
#include "controller/LaunchThread.h"
#include "controller/HostState.h"
#include "controller/ToolRetry.h"
#include "controller/WorkQueue.h"
#include "host_sdk/ScriptRunner.h"
#include "host_sdk/SuiteHolder.h"
#include "host_simulator/HostSimulator.h"
#include "tests/support/LinkedHost.h"
#include "tests/support/CaptureStdout.h"
#include "tests/support/FileHolder.h"
#include "tests/support/HeldLaunchThread.h"
#include "tests/support/PendingToolSlot.h"
#include "tests/support/StandInPrograms.h"
#include "tests/support/TempAppData.h"

namespace {

namespace fs = std::filesystem;
const std::pair<uint32_t, uint32_t> kVersionProperty{FourCC("8BIM"), FourCC("vers")};

class WorkQueueTest : public ::testing::Test {
  protected:
    void SetUp() override {
        testsupport::linkHostToPluginCode();
        if (state->scriptRunner == nullptr)
            state->scriptRunner = new ScriptRunner();
        state->hostWindow = sim.mainWindow();
        state->prevHostWndProc = GetWindowLongPtrW(sim.mainWindow(), GWLP_WNDPROC);
        state->tickCount = 0;
        state->started = true;
        clearQueue();
    }
    void TearDown() override {
        state->started = false;
        clearQueue();
        waitForLaunchesIdle(20000);
        waitForBallChangesIdle(20000);
        testsupport::setPendingToolSlot("", 0);
        EXPECT_TRUE(sim.violations().empty());
        EXPECT_EQ(sim.liveScriptContexts(), 0);
    }
    void clearQueue() {
        std::lock_guard<std::mutex> lock(state->queueMutex);
        state->workQueue.clear();
    }
    size_t queued() {
        std::lock_guard<std::mutex> lock(state->queueMutex);
        return state->workQueue.size();
    }
    std::u16string lastScript() {
        auto scripts = sim.lastScripts();
        return scripts.empty() ? u"<none>" : scripts.back().script;
    }

    hostsim::Simulator& sim = hostsim::Simulator::instance();
    HostState* state = HostState::instance();
    testsupport::TempAppData appData;
};

TEST_F(WorkQueueTest, ItemsFromAnotherThreadRunOnePerTickInOrder) {
    std::thread producer([&] {
        state->postToMainThread("jsx", "s0");
        state->postToMainThread("jsx", "s1");
        state->postToMainThread("unknown", "x");
        state->postToMainThread("jsx", "s2");
        state->postToMainThread("jsx", "'\xe4\xb8\xad'");
    });
    producer.join();
    const size_t scriptsAfterTick[] = {1, 2, 2, 3, 4, 4};
    for (size_t tick = 0; tick < 6; ++tick) {
        state->doWork();
        EXPECT_EQ(sim.scriptCount(), scriptsAfterTick[tick]) << tick;
    }
    auto scripts = sim.lastScripts();
    ASSERT_EQ(scripts.size(), 4u);
    const std::u16string expected[] = {u"s0", u"s1", u"s2", u"'\u4e2d'"};
    for (size_t i = 0; i < 4; ++i) {
        EXPECT_EQ(scripts[i].script, expected[i]);
        EXPECT_EQ(scripts[i].threadId, sim.mainThreadId());
    }
    EXPECT_EQ(queued(), 0u);
}

TEST_F(WorkQueueTest, TheTimerRunsTheQueue) {
    state->postToMainThread("jsx", "a");
    state->postToMainThread("jsx", "b");
    UINT_PTR timer = SetTimer(sim.mainWindow(), kHostTimerId, kHostTimerPeriodMs, hostTimerProc);
    EXPECT_TRUE(sim.pumpUntil([&] { return sim.scriptCount() == 2; }, 3000));
    KillTimer(sim.mainWindow(), timer);
    EXPECT_EQ(lastScript(), u"b");
}

TEST_F(WorkQueueTest, FailingItemIsReportedAndTheNextRuns) {
    state->postToMainThread("jsx", "bad \xff");
    state->postToMainThread("jsx", "good");
    testsupport::CaptureStdout out;
    state->doWork();
    EXPECT_EQ(out.text(), "do work error\n");
    state->doWork();
    EXPECT_EQ(lastScript(), u"good");
}

TEST_F(WorkQueueTest, VersionIsReadAtTheFirstTickAndAfterShowWindow) {
    state->doWork();
    EXPECT_EQ(state->getHostVersion(), "24.1.0");
    sim.properties[kVersionProperty] = 0x190203;
    state->doWork();
    EXPECT_EQ(state->getHostVersion(), "24.1.0"); // read once, not every tick
    hostWindowProc(sim.mainWindow(), WM_SHOWWINDOW, TRUE, 0);
    EXPECT_EQ(state->tickCount, 0);
    state->doWork();
    EXPECT_EQ(state->getHostVersion(), "25.2.3");
    sim.propertyStatus = -1;
    hostWindowProc(sim.mainWindow(), WM_SHOWWINDOW, FALSE, 0);
    state->doWork();
    EXPECT_EQ(state->getHostVersion(), "");
}

// The suite cannot be had: the tick reports it and still runs its work item.
TEST_F(WorkQueueTest, FailingVersionReadStaysInsideTheTick) {
    state->setHostVersion("old");
    sim.refuseSuite(kPSPropertySuite, 1, -30);
    state->postToMainThread("jsx", "still runs");
    testsupport::CaptureStdout out;
    EXPECT_NO_THROW(hostTimerProc(sim.mainWindow(), WM_TIMER, kHostTimerId, 0));
    EXPECT_EQ(out.text(), "do work error\n");
    EXPECT_EQ(state->getHostVersion(), "");
    EXPECT_EQ(lastScript(), u"still runs");
    sim.allowAllSuites();
}

TEST_F(WorkQueueTest, AfterShutdownTicksDoNothing) {
    state->started = false;
    state->tickCount = 5;
    state->postToMainThread("jsx", "never");
    state->doWork();
    EXPECT_EQ(state->tickCount, 5);
    EXPECT_EQ(queued(), 1u);
    EXPECT_EQ(sim.scriptCount(), 0u);
}

TEST_F(WorkQueueTest, ActivationIsReportedAndOnlyFocusPassedOn) {
    struct Case {
        WPARAM active;
        std::string frame;
        bool passedOn;
    };
    const Case cases[] = {
        {1,
         "{\"action_type\":\"update_active_stat\",\"data\":{\"key\":\"focus\",\"msg\":\"获得焦点\"}"
         ","
         "\"from\":\"kavelo_main\",\"to\":\"ps_native\"}",
         true},
        {0,
         "{\"action_type\":\"update_active_stat\",\"data\":{\"key\":\"defocus\",\"msg\":"
         "\"失去焦点\"},\"from\":\"kavelo_main\",\"to\":\"ps_native\"}",
         false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.active);
        sim.clearReceivedMessages();
        testsupport::CaptureStdout out;
        EXPECT_EQ(hostWindowProc(sim.mainWindow(), WM_ACTIVATEAPP, c.active, 0), 0);
        EXPECT_NE(out.text().find("sendMsg datas:" + c.frame + "\n"), std::string::npos)
            << out.text();
        auto received = sim.receivedMessages();
        bool passed =
            std::find(received.begin(), received.end(), UINT(WM_ACTIVATEAPP)) != received.end();
        EXPECT_EQ(passed, c.passedOn);
    }
}

// A pending request is retried at whichever tick first finds a second passed since the
// last attempt, never sooner.
TEST_F(WorkQueueTest, ToolRetriesComeAtTheFirstTickASecondAfterTheLastAttempt) {
    using std::chrono::milliseconds;
    struct Case {
        milliseconds sinceLast;
        int32_t tickCount;
        int32_t attempts;
        bool retried;
    } cases[] = {{milliseconds(5000), 7, 1, true},
                 {milliseconds(1000), 3, 4, true},
                 {milliseconds(1001), 10, 10, true},
                 {milliseconds(900), 10, 1, false},
                 {milliseconds(0), 5, 2, false}};
    for (const Case& c : cases) {
        auto last = std::chrono::steady_clock::now() - c.sinceLast;
        testsupport::setPendingToolSlot("{\"action_type\":\"run_tool\"}", c.attempts);
        {
            std::lock_guard<std::mutex> lock(state->stateMutex);
            state->lastToolAttempt = last;
        }
        state->tickCount = c.tickCount;
        testsupport::CaptureStdout out; // the malformed request's "do work error"
        state->doWork();
        ASSERT_TRUE(waitForLaunchesIdle(20000)); // the retry runs on the launch thread
        std::lock_guard<std::mutex> lock(state->stateMutex);
        EXPECT_EQ(state->lastToolAttempt != last, c.retried) << c.sinceLast.count();
        EXPECT_EQ(state->toolAttempts, c.retried ? c.attempts + 1 : c.attempts)
            << c.sinceLast.count();
    }
}

// One retry at a time: ticks that come while a retry waits for the launch thread (behind
// a program that is slow to start) queue no more, and the next is due a second after the
// last attempt ended, not after it was queued.
TEST_F(WorkQueueTest, OneToolRetryAtATimeAndASecondAfterTheLastEnded) {
    testsupport::setPendingToolSlot("{\"action_type\":\"run_tool\"}", 1); // read, then fails
    testsupport::CaptureStdout out; // the request's "do work error"
    auto released = std::chrono::steady_clock::now();
    {
        testsupport::HeldLaunchThread held;
        ASSERT_TRUE(held.posted());
        for (int tick = 0; tick < 5; ++tick) {
            testsupport::makeToolRetryDue();
            state->doWork();
        }
        Sleep(20); // a clock that ticks coarsely still shows the release later
        released = std::chrono::steady_clock::now();
    }
    ASSERT_TRUE(waitForLaunchesIdle(20000));
    EXPECT_EQ(testsupport::pendingToolSlot().attempts, 2);
    {
        std::lock_guard<std::mutex> lock(state->stateMutex);
        EXPECT_GE(state->lastToolAttempt, released);
    }
    state->doWork(); // just after that attempt: not due
    ASSERT_TRUE(waitForLaunchesIdle(20000));
    EXPECT_EQ(testsupport::pendingToolSlot().attempts, 2);
}

// A retry that fails (here the companion's path cannot be read from a broken
// configuration file) is one attempt of the eleven: the request stays pending until its
// attempts are used up, then it is given up like any other.
TEST_F(WorkQueueTest, AFailingToolRetryCountsAsAnAttempt) {
    fs::create_directories(appData.folder() / "Kavelo" / "Usr");
    std::ofstream(appData.folder() / "Kavelo" / "Usr" / "plugin_config.json") << "{broken";
    const std::string request = "{\"action_type\":\"run_tool\",\"data\":{\"process\":\"p\","
                                "\"windows_app_path\":\"C:\\\\missing\\\\t.exe\"},\"from\":\"a\","
                                "\"to\":\"b\"}";
    testsupport::setPendingToolSlot(request, 1); // the dispatcher's first attempt
    auto retry = [&] {
        {
            std::lock_guard<std::mutex> lock(state->stateMutex);
            state->lastToolAttempt = std::chrono::steady_clock::now() - std::chrono::seconds(5);
        }
        state->tickCount = 9;
        testsupport::CaptureStdout out;
        state->doWork();                         // tick 10
        EXPECT_TRUE(waitForLaunchesIdle(20000)); // the retry runs on the launch thread
        return out.text();
    };
    auto slot = [&] {
        testsupport::PendingSlot pending = testsupport::pendingToolSlot();
        return std::make_pair(pending.request, pending.attempts);
    };
    for (int32_t count = 2; count <= 11; ++count) {
        EXPECT_NE(retry().find("do work error"), std::string::npos) << count;
        EXPECT_EQ(slot(), std::make_pair(request, count));
    }
    retry();
    EXPECT_EQ(slot(), std::make_pair(std::string(), 0));
}

class FloatStatTest : public WorkQueueTest {
  protected:
    void SetUp() override {
        WorkQueueTest::SetUp();
        savedTemp = environment(L"TMP");
        savedTemp2 = environment(L"TEMP");
        temp = appData.folder() / "temp";
        fs::create_directories(temp);
        testsupport::setEnvironment(L"TMP", temp.wstring() + L"\\");
        testsupport::setEnvironment(L"TEMP", temp.wstring() + L"\\");
        state->floatBallEnabled = false;
    }
    void TearDown() override {
        state->setFloatBall(false, "");
        testsupport::setEnvironment(L"TMP", savedTemp);
        testsupport::setEnvironment(L"TEMP", savedTemp2);
        WorkQueueTest::TearDown();
    }
    static std::wstring environment(const wchar_t* name) {
        wchar_t buffer[32768] = {0};
        DWORD length = GetEnvironmentVariableW(name, buffer, 32768);
        return std::wstring(buffer, length < 32768 ? length : 0);
    }
    std::string runItem(const std::string& payload) {
        state->postToMainThread("update_float_stat", payload);
        return runBallChanges();
    }
    // Ticks until every queued item has been handed on and the ball changes have been read,
    // checked and stored on the ball's thread, then once more to take the switch decided
    // last; the log of it all.
    std::string runBallChanges() {
        testsupport::CaptureStdout out;
        do {
            state->doWork();
            EXPECT_TRUE(waitForBallChangesIdle(20000));
        } while (queued() > 0);
        state->doWork();
        // Only the items' own outcome: the companion path lookup and the configuration
        // store log where they looked.
        std::istringstream lines(out.text());
        std::string kept;
        for (std::string line; std::getline(lines, line);)
            if (line.rfind("get app data from ", 0) != 0 && line.rfind("read file from ", 0) != 0 &&
                line.rfind("write config to ", 0) != 0)
                kept += line + "\n";
        return kept;
    }
    fs::path temp;
    std::wstring savedTemp, savedTemp2;
};

// The ball thread's failure line: "do work error", then why, escaped as other log text is.
// The log `log` is that one line, its reason holding `why`.
::testing::AssertionResult isWorkError(const std::string& log, const std::string& why) {
    const std::string start = "do work error: ";
    if (log.rfind(start, 0) != 0 || log.find('\n') != log.size() - 1 ||
        log.find(why, start.size()) == std::string::npos)
        return ::testing::AssertionFailure() << "not a work error for \"" << why << "\": " << log;
    return ::testing::AssertionSuccess();
}

TEST_F(FloatStatTest, MissingImageChangesNothing) {
    EXPECT_TRUE(isWorkError(runItem("{\"stat\":true,\"temp_path\":\"\"}"), "cannot copy file"));
    EXPECT_FALSE(state->floatBallEnabled);
}

TEST_F(FloatStatTest, SwitchesTheBallWithAnExistingImageCopy) {
    std::ofstream(temp / "floating_kavelo.png") << "png";
    EXPECT_EQ(runItem("{\"extra\":1,\"stat\":true,\"temp_path\":\"\"}"), "");
    EXPECT_TRUE(state->floatBallEnabled);
    EXPECT_NE(state->floatBall, nullptr);
    EXPECT_EQ(state->readConfig(),
              "{\"float_info\":{\"extra\":1,\"stat\":true,\"temp_path\":\"\"}}");
    // Other keys are kept; "float_info" is replaced whole.
    state->writeConfig("{\"z\":1,\"float_info\":{\"extra\":1},\"app_info\":null}");
    EXPECT_EQ(runItem("{\"stat\":false,\"temp_path\":\"\"}"), "");
    EXPECT_FALSE(state->floatBallEnabled);
    EXPECT_EQ(state->readConfig(),
              "{\"app_info\":null,\"float_info\":{\"stat\":false,\"temp_path\":\"\"},\"z\":1}");
}

// A state that start-up only assumed (it could not read the file) switches the ball but
// leaves the stored one alone.
TEST_F(FloatStatTest, AnAssumedStateSwitchesTheBallButIsNotStored) {
    std::ofstream(temp / "floating_kavelo.png") << "png";
    const std::string stored = "{\"float_info\":{\"stat\":false,\"temp_path\":\"\"}}";
    state->writeConfig(stored);
    WorkItem assumed{"update_float_stat", "{\"stat\":true,\"temp_path\":\"\"}"};
    assumed.storeFloatInfo = false;
    state->postToMainThread(assumed);
    EXPECT_EQ(runBallChanges(), "");
    EXPECT_TRUE(state->floatBallEnabled);
    EXPECT_EQ(state->readConfig(), stored);
}

// The companion holds the configuration file open (read and write sharing) while
// "float_info" is stored: the write goes in place, within the 100 ms budget. The assertion
// only tells that budget from a two-second freeze (after which the write would be lost),
// with room for a busy machine; the output shows the time measured.
TEST_F(FloatStatTest, AHeldOpenConfigurationIsWrittenWithinTheBudget) {
    std::ofstream(temp / "floating_kavelo.png") << "png";
    const fs::path configFile = appData.folder() / "Kavelo" / "Usr" / "plugin_config.json";
    state->writeConfig("{\"tools\":[1]}");
    testsupport::FileHolder holder(configFile, L"rw");
    ASSERT_TRUE(holder.held()) << holder.whyNotHeld();
    auto start = std::chrono::steady_clock::now();
    EXPECT_EQ(runItem("{\"stat\":true,\"temp_path\":\"\"}"), "");
    auto ms = std::chrono::duration_cast<std::chrono::milliseconds>(
                  std::chrono::steady_clock::now() - start)
                  .count();
    std::cout << "the tick with the write took " << ms << " ms" << std::endl;
    EXPECT_LT(ms, 500);
    std::ifstream in(configFile, std::ios::binary);
    EXPECT_EQ(std::string(std::istreambuf_iterator<char>(in), {}),
              "{\"float_info\":{\"stat\":true,\"temp_path\":\"\"},\"tools\":[1]}");
}

// A client's ball state with a configuration that cannot take it: the item fails ("do work
// error") before the ball changes, and the file stays as it is, whatever is wrong with the
// file: no JSON, JSON that is no object, or a text that the JSON library must not be handed
// (nested too deep, a NUL byte), which is refused without being parsed.
TEST_F(FloatStatTest, AFileThatCannotTakeTheStateLeavesTheBallAsItWas) {
    std::ofstream(temp / "floating_kavelo.png") << "png";
    const fs::path configFile = appData.folder() / "Kavelo" / "Usr" / "plugin_config.json";
    const std::string nested(50000, '[');
    struct Case {
        const char* name;
        std::string text;
        const char* why;
    } cases[] = {
        {"cut short", "{\"tools\":[1", "cannot parse"},
        {"an array", "[1,2]", "holds no JSON object"},
        {"a string", "\"s\"", "holds no JSON object"},
        {"tools nested 50,000 deep", "{\"tools\":" + nested + std::string(nested.size(), ']') + "}",
         "nested deeper than 512 levels"},
        {"a NUL byte after the object", std::string("{\"tools\":[1]}\0{}", 16), "a NUL byte"},
    };
    for (const Case& c : cases) {
        state->setFloatBall(true, (temp / "floating_kavelo.png").u8string());
        fs::create_directories(configFile.parent_path());
        std::ofstream(configFile, std::ios::binary | std::ios::trunc) << c.text;
        EXPECT_TRUE(isWorkError(runItem("{\"stat\":false,\"temp_path\":\"\"}"), c.why)) << c.name;
        EXPECT_TRUE(state->floatBallEnabled) << c.name;
        std::ifstream in(configFile, std::ios::binary);
        EXPECT_TRUE(std::string(std::istreambuf_iterator<char>(in), {}) == c.text) << c.name;
    }
}

// Each logs why; bytes of the payload that the reason quotes are escaped.
TEST_F(FloatStatTest, PayloadWithoutABooleanStatFails) {
    std::ofstream(temp / "floating_kavelo.png") << "png";
    struct Case {
        std::string payload;
        const char* why;
    } cases[] = {
        {"not json", "parse error"},
        {"{\"temp_path\":\"\"}", "key 'stat' not found"},
        {"{\"stat\":null}", "type must be boolean, but is null"},
        {"{\"stat\":1}", "type must be boolean, but is number"},
        {"[true]", "cannot use at() with array"},
        {"{\"stat\":\"\xff\x1b[2J", "last read: '\"\\xff'"},
    };
    for (const Case& c : cases) {
        EXPECT_TRUE(isWorkError(runItem(c.payload), c.why));
        EXPECT_FALSE(state->floatBallEnabled) << c.payload;
    }
}

std::string fileText(const fs::path& file) {
    std::ifstream in(file, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), {});
}

// Files of megabytes that the companion wrote, each holding the ball switched off: start-up
// honours the stored state (no ball), and clients switch the ball both ways. A file that
// would pass the write bound keeps its text (the store is refused and logged); a shorter
// one takes the state.
TEST_F(FloatStatTest, AStateStoredInAFileOfMegabytesIsHonoured) {
    std::ofstream(temp / "floating_kavelo.png") << "png";
    const fs::path configFile = appData.folder() / "Kavelo" / "Usr" / "plugin_config.json";
    const nlohmann::json off = {{"stat", false}, {"temp_path", ""}};
    nlohmann::json icons = {{"float_info", off}, {"icons", nlohmann::json::array()}};
    for (char c : {'a', 'b', 'c', 'd'})
        icons["icons"].push_back(std::string(500000, c));
    nlohmann::json tools = {{"float_info", off}, {"tools", nlohmann::json::array()}};
    while (tools.dump().size() < 835000)
        tools["tools"].push_back({{"name", "tool"}, {"process", "tool.exe"}, {"version", "1.0"}});
    struct Case {
        const char* name;
        std::string text;
        bool stored; // the last state ends up in the file
    } cases[] = {
        {"four icons of 500 KB", icons.dump(), false},
        {"a tool list pretty-printed", tools.dump(2), true},
    };
    for (const Case& c : cases) {
        ASSERT_GT(c.text.size(), kMaxConfigBytes) << c.name;
        delete state->floatBall; // a ball of an earlier test
        state->floatBall = nullptr;
        state->floatBallEnabled = false;
        fs::create_directories(configFile.parent_path());
        std::ofstream(configFile, std::ios::binary | std::ios::trunc) << c.text;
        startBallState(*state);
        std::string log = runBallChanges();
        EXPECT_FALSE(state->floatBallEnabled) << c.name;
        EXPECT_EQ(state->floatBall, nullptr) << c.name; // never made, so never shown
        for (bool on : {true, false}) {
            log += runItem(on ? "{\"stat\":true,\"temp_path\":\"\"}"
                              : "{\"stat\":false,\"temp_path\":\"\"}");
            EXPECT_EQ(state->floatBallEnabled, on) << c.name;
            ASSERT_NE(state->floatBall, nullptr) << c.name;
            EXPECT_EQ(state->floatBall->visible, on) << c.name;
        }
        if (c.stored) {
            EXPECT_TRUE(nlohmann::json::parse(fileText(configFile)) == tools) << c.name;
            EXPECT_LT(fileText(configFile).size(), kMaxConfigBytes) << c.name;
        } else {
            EXPECT_TRUE(fileText(configFile) == c.text) << c.name;
            EXPECT_NE(log.find("write config error: the new text of"), std::string::npos)
                << c.name << log;
        }
    }
}

// Ball changes asked for one after the other are switched and stored in that order: the
// ball and the file end with the last.
TEST_F(FloatStatTest, BallChangesInARowKeepTheirOrder) {
    std::ofstream(temp / "floating_kavelo.png") << "png";
    const fs::path configFile = appData.folder() / "Kavelo" / "Usr" / "plugin_config.json";
    const std::vector<std::vector<bool>> runs = {{false, true}, {true, false}, {true, false, true}};
    for (const std::vector<bool>& run : runs) {
        std::string last;
        for (size_t i = 0; i < run.size(); ++i) {
            last = std::string("{\"n\":") + std::to_string(i) +
                   ",\"stat\":" + (run[i] ? "true" : "false") + ",\"temp_path\":\"\"}";
            state->postToMainThread("update_float_stat", last);
        }
        EXPECT_EQ(runBallChanges(), "");
        EXPECT_EQ(state->floatBallEnabled, run.back()) << last;
        EXPECT_EQ(fileText(configFile), "{\"float_info\":" + last + "}");
    }
}

// Behind a program start that keeps the launch thread (a tool slow to become ready), two
// ball changes in a row (the second asked for once the first was handed on) are switched
// and stored, in their order, while the start still waits: a ball change never waits for
// a program.
TEST_F(FloatStatTest, BallChangesInARowBehindASlowStartDoNotWaitForIt) {
    std::ofstream(temp / "floating_kavelo.png") << "png";
    const fs::path configFile = appData.folder() / "Kavelo" / "Usr" / "plugin_config.json";
    testsupport::HeldLaunchThread slowStart;
    ASSERT_TRUE(slowStart.posted());
    const std::string on = "{\"stat\":true,\"temp_path\":\"\"}";
    const std::string off = "{\"n\":1,\"stat\":false,\"temp_path\":\"\"}";
    state->postToMainThread("update_float_stat", on);
    state->doWork(); // the first handed on
    state->postToMainThread("update_float_stat", off);
    ASSERT_TRUE(waitForBallChangesIdle(20000));
    state->doWork(); // its switch taken, the second handed on
    EXPECT_TRUE(state->floatBallEnabled);
    ASSERT_TRUE(waitForBallChangesIdle(20000));
    state->doWork();
    EXPECT_FALSE(state->floatBallEnabled);
    EXPECT_EQ(fileText(configFile), "{\"float_info\":" + off + "}");
    EXPECT_FALSE(waitForLaunchesIdle(0)) << "the start still waits";
}

// Shut-down while one ball change writes the file (another program holds it, so the write
// retries until its budget runs out) and the next waits for the ball's thread: shut-down
// waits only for the change under way, which ends within its budget, no switch reaches
// the main thread after it, and the file keeps its text.
TEST_F(FloatStatTest, AShutDownInTheMiddleOfBallChangesLeavesTheBallAndTheFileAlone) {
    std::ofstream(temp / "floating_kavelo.png") << "png";
    const fs::path configFile = appData.folder() / "Kavelo" / "Usr" / "plugin_config.json";
    const std::string before = "{\"tools\":[1]}";
    fs::create_directories(configFile.parent_path());
    std::ofstream(configFile, std::ios::binary) << before;
    state->hostWindow = nullptr; // nothing to unhook
    // No write sharing: every write waits.
    auto holder = std::make_unique<testsupport::FileHolder>(configFile, L"r");
    ASSERT_TRUE(holder->held()) << holder->whyNotHeld();
    testsupport::CaptureStdout out;
    static std::atomic<int> pauses;
    pauses = 0;
    auto* sleep = g_configWritePause;
    g_configWritePause = [](std::chrono::milliseconds pause) {
        ++pauses;
        std::this_thread::sleep_for(pause);
    };
    state->postToMainThread("update_float_stat", "{\"stat\":true,\"temp_path\":\"\"}");
    state->doWork();                                                       // handed on
    ASSERT_TRUE(testsupport::waitUntil([] { return pauses > 0; }, 20000)); // it writes
    state->postToMainThread("update_float_stat", "{\"stat\":false,\"temp_path\":\"\"}");
    state->doWork(); // the next, handed on behind it
    state->shutdown();
    g_configWritePause = sleep;
    EXPECT_TRUE(waitForBallChangesIdle(0)) << "shut-down waited for the change under way";
    state->started = true;
    state->doWork();
    EXPECT_EQ(state->floatBall, nullptr);
    EXPECT_EQ(fileText(configFile), before);
    EXPECT_EQ(out.text().find("kept loaded"), std::string::npos) << out.text();
    EXPECT_NE(out.text().find("write config error: "), std::string::npos) << out.text();
    holder.reset();
    startLaunches();
    startBallState(*state); // ball changes again for the tests that follow
    EXPECT_TRUE(waitForBallChangesIdle(20000));
    takeBallSwitch();
}

// A burst of ball changes from a client, with scripts queued before and behind it: a newer
// ball change takes the place of the one waiting in the queue, so the burst holds the
// script behind it for one tick, the script before it still runs first, and the ball and
// the file end as the last change says.
TEST_F(FloatStatTest, ABurstOfBallChangesHoldsTheScriptBehindItForOneTick) {
    std::ofstream(temp / "floating_kavelo.png") << "png";
    const fs::path configFile = appData.folder() / "Kavelo" / "Usr" / "plugin_config.json";
    state->setFloatBall(true, (temp / "floating_kavelo.png").u8string());
    const size_t scriptsBefore = sim.scriptCount();
    ASSERT_TRUE(state->postClientWork("jsx", "before"));
    std::string last;
    for (int i = 0; i < 50; ++i) {
        last = "{\"n\":" + std::to_string(i) + ",\"stat\":" + (i % 2 == 0 ? "true" : "false") +
               ",\"temp_path\":\"\"}";
        ASSERT_TRUE(state->postClientWork("update_float_stat", last)) << i;
    }
    ASSERT_TRUE(state->postClientWork("jsx", "behind"));
    EXPECT_EQ(queued(), 3u);
    testsupport::CaptureStdout quiet;
    for (int tick = 0; tick < 3; ++tick)
        state->doWork();
    ASSERT_EQ(sim.scriptCount(), scriptsBefore + 2);
    EXPECT_EQ(lastScript(), u"behind");
    EXPECT_EQ(sim.lastScripts()[sim.lastScripts().size() - 2].script, u"before");
    ASSERT_TRUE(waitForBallChangesIdle(20000));
    state->doWork(); // the switch decided last
    EXPECT_FALSE(state->floatBallEnabled);
    EXPECT_FALSE(state->floatBall != nullptr && state->floatBall->visible);
    EXPECT_EQ(fileText(configFile), "{\"float_info\":" + last + "}");
}

// Another program holds the file open sharing reading only (an editor, a viewer) for a few
// seconds while the user hides the ball, then shows and hides it again: the ball follows at
// once, the store waits, logged once with why, and the newest state is stored once the
// other program lets go, so the file and the screen agree (and the next start-up shows
// what the user chose last).
TEST_F(FloatStatTest, ABallStateHeldOutOfTheFileIsStoredOnceTheOtherProgramLetsGo) {
    std::ofstream(temp / "floating_kavelo.png") << "png";
    const fs::path configFile = appData.folder() / "Kavelo" / "Usr" / "plugin_config.json";
    const std::string before = "{\"float_info\":{\"stat\":true,\"temp_path\":\"\"},\"tools\":[1]}";
    fs::create_directories(configFile.parent_path());
    std::ofstream(configFile, std::ios::binary) << before;
    state->setFloatBall(true, (temp / "floating_kavelo.png").u8string());
    testsupport::CaptureLogLineStarts log(400);
    const std::string waiting = "ball state not stored, waiting for the file: ";
    auto holder = std::make_unique<testsupport::FileHolder>(configFile, L"r");
    ASSERT_TRUE(holder->held()) << holder->whyNotHeld();
    const auto heldSince = std::chrono::steady_clock::now();

    state->postToMainThread("update_float_stat", "{\"stat\":false,\"temp_path\":\"\"}");
    state->doWork(); // handed on
    ASSERT_TRUE(testsupport::waitUntil(
        [&] { return log.text().find(waiting) != std::string::npos; }, 20000))
        << log.text();
    state->doWork(); // the switch taken
    EXPECT_FALSE(state->floatBallEnabled);
    const std::string newest = "{\"n\":2,\"stat\":false,\"temp_path\":\"\"}";
    for (const std::string& change :
         {std::string("{\"n\":1,\"stat\":true,\"temp_path\":\"\"}"), newest}) {
        state->postToMainThread("update_float_stat", change);
        ASSERT_TRUE(testsupport::waitUntil(
            [&] {
                state->doWork();
                return queued() == 0 && ballChangeHasRoom();
            },
            20000));
    }
    // The store waits for as long as the hold lasts, a few seconds.
    while (std::chrono::steady_clock::now() - heldSince < std::chrono::seconds(3)) {
        state->doWork();
        Sleep(100);
    }
    EXPECT_FALSE(state->floatBallEnabled);
    EXPECT_EQ(fileText(configFile), before);
    EXPECT_FALSE(waitForBallChangesIdle(0)) << "the state waits to be stored";

    holder.reset();
    const auto letGo = std::chrono::steady_clock::now();
    EXPECT_TRUE(waitForBallChangesIdle(20000));
    std::cerr << "stored "
              << std::chrono::duration_cast<std::chrono::milliseconds>(
                     std::chrono::steady_clock::now() - letGo)
                     .count()
              << " ms after the other program let go" << std::endl;
    EXPECT_EQ(fileText(configFile), "{\"float_info\":" + newest + ",\"tools\":[1]}");
    const std::string text = log.text();
    EXPECT_EQ(text.find(waiting), text.rfind(waiting)) << "logged once: " << text;
    EXPECT_NE(text.find(waiting + "cannot replace or write in place"), std::string::npos) << text;
    EXPECT_EQ(text.find("do work error"), std::string::npos) << text;
}

// Holds the configuration lock on another thread, as a request that reads a long file
// would, until told to let go or a long time has passed: a main thread that waited for
// the lock would have it let go only then.
class ConfigLockHeldElsewhere {
  public:
    ConfigLockHeldElsewhere() {
        holder_ = std::thread([this] {
            std::lock_guard<std::recursive_mutex> lock(configMutex());
            taken_.set_value();
            letGoFromTheTest_ =
                letGo_.get_future().wait_for(std::chrono::seconds(60)) == std::future_status::ready;
        });
        taken_.get_future().wait();
    }
    // Whether the lock was let go because the test said so.
    bool letGo() {
        letGo_.set_value();
        holder_.join();
        return letGoFromTheTest_;
    }

  private:
    std::promise<void> taken_, letGo_;
    bool letGoFromTheTest_ = false;
    std::thread holder_;
};

// While another thread holds the configuration file's lock, Photoshop's main thread still
// runs every piece of its work that concerns the file: handing on a ball change, starting
// the companion for a click, start-up's stored state, and taking a decided switch. The
// work needing the file waits on the launch thread.
TEST_F(FloatStatTest, TheMainThreadNeverWaitsOnTheConfigurationFile) {
    std::ofstream(temp / "floating_kavelo.png") << "png";
    const std::string on = "{\"stat\":true,\"temp_path\":\"\"}";
    struct Case {
        const char* name;
        std::function<void()> before; // with the lock free
        std::function<void()> mainThreadWork;
    } cases[] = {
        {"a ball change", [] {},
         [&] {
             state->postToMainThread("update_float_stat", on);
             state->doWork();
         }},
        {"a click's companion start", [] {},
         [&] {
             state->postToMainThread("kavelo", "");
             state->doWork();
         }},
        {"start-up's stored state", [] {}, [&] { startBallState(*state); }},
        {"a switch decided",
         [&] {
             state->setFloatBall(false, "");
             state->postToMainThread("update_float_stat", on);
             state->doWork(); // handed on
             EXPECT_TRUE(waitForBallChangesIdle(20000));
         },
         [&] { state->doWork(); }},
    };
    for (const Case& c : cases) {
        testsupport::CaptureStdout quiet;
        c.before();
        {
            ConfigLockHeldElsewhere held;
            c.mainThreadWork();
            c.mainThreadWork();
            EXPECT_TRUE(held.letGo()) << c.name;
        }
        EXPECT_TRUE(waitForLaunchesIdle(20000)) << c.name;
        EXPECT_TRUE(waitForBallChangesIdle(20000)) << c.name;
        state->doWork();
        EXPECT_TRUE(state->floatBallEnabled) << c.name;
    }
}

// Shut-down while start-up's read of the stored state waits: shut-down does not wait for
// it (beyond the ball thread's short stop), and once the read ends the ball is neither
// made nor stored.
TEST_F(FloatStatTest, AShutDownInTheMiddleOfStartupsReadLeavesTheBallAlone) {
    std::ofstream(temp / "floating_kavelo.png") << "png";
    const fs::path configFile = appData.folder() / "Kavelo" / "Usr" / "plugin_config.json";
    fs::create_directories(configFile.parent_path());
    std::ofstream(configFile, std::ios::binary) << "{\"tools\":[1]}"; // no state: the default
    state->hostWindow = nullptr;                                      // nothing to unhook
    testsupport::CaptureStdout out;
    {
        ConfigLockHeldElsewhere held;
        startBallState(*state);
        state->shutdown();
        EXPECT_TRUE(held.letGo());
    }
    EXPECT_TRUE(waitForBallChangesIdle(20000));
    startLaunches();
    state->started = true;
    state->doWork();
    EXPECT_EQ(state->floatBall, nullptr);
    EXPECT_EQ(fileText(configFile), "{\"tools\":[1]}");
    // Ball changes again for the tests that follow, as the next start-up makes them.
    startBallState(*state);
    EXPECT_TRUE(waitForBallChangesIdle(20000));
    takeBallSwitch();
}

} // namespace
