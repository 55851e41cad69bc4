// Programs are started, and waited for, on the launch thread: neither the server thread
// nor Photoshop's main thread waits for a program to become ready. The attempts of
// "run_tool" and the companion's starts keep the promises they kept on one thread; the
// orders that matter are driven through the entry points production uses: a client's
// request (HostState::handleRequest), the timer's retry (retryPendingToolWhenDue), the
// user's start of the companion (HostState::launchCompanion) and shut-down's stop.
#include <gtest/gtest.h>

#include <windows.h>

#include <atomic>
#include <filesystem>
#include <fstream>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "controller/ConfigStore.h"
#include "controller/HostState.h"
#include "controller/LaunchThread.h"
#include "controller/ToolRetry.h"
#include "tests/support/CaptureStdout.h"
#include "tests/support/HeldLaunchThread.h"
#include "tests/support/LinkServerFixture.h"
#include "tests/support/PendingToolSlot.h"
#include "tests/support/PluginFixture.h"
#include "tests/support/StandInPrograms.h"
#include "tests/support/TempAppData.h"

namespace {

namespace fs = std::filesystem;
using testsupport::HeldLaunchThread;
using testsupport::PendingSlot;

std::string runToolRequest(const std::wstring& exe, const std::string& function = "m#x",
                           const std::string& pad = "") {
    nlohmann::json request = {{"action_type", "run_tool"},
                              {"from", "kavelo_electron"},
                              {"to", "tool_held"},
                              {"data",
                               {{"windows_app_path", fs::path(exe).u8string()},
                                {"process", "p"},
                                {"function", function}}}};
    if (!pad.empty())
        request["pad"] = pad;
    return request.dump();
}

TEST(LaunchThread, RunsJobsInOrderAndAsTheirAdmissionDecides) {
    std::vector<int> ran;
    std::mutex ranMutex;
    auto job = [&](int i) {
        return [&, i](const std::atomic<bool>&) {
            std::lock_guard<std::mutex> lock(ranMutex);
            ran.push_back(i);
        };
    };
    {
        HeldLaunchThread held;
        ASSERT_TRUE(held.posted());
        for (int i = 0; i < 5; ++i)
            EXPECT_EQ(postLaunch(job(i)), JobPost::Queued);
        // The user's launch goes before what waits; a refused one never runs.
        EXPECT_EQ(postLaunch(job(100), nullptr, JobPlace::First), JobPost::Queued);
        bool asked = false;
        EXPECT_EQ(postLaunch(job(200), [&] { return !(asked = true); }), JobPost::Refused);
        EXPECT_TRUE(asked);
        EXPECT_EQ(postLaunch(job(5), [] { return true; }), JobPost::Queued);
    }
    ASSERT_TRUE(waitForLaunchesIdle(10000));
    std::lock_guard<std::mutex> lock(ranMutex);
    EXPECT_EQ(ran, (std::vector<int>{100, 0, 1, 2, 3, 4, 5}));
}

// Shut-down drops what waits, tells the launch under way to stop waiting and does not
// wait for it longer than that takes; a later start-up launches again.
TEST(LaunchThread, StoppingDropsWaitingLaunchesAndEndsTheOneUnderWay) {
    std::atomic<bool> waitingRan{false}, afterStopRan{false}, afterRestartRan{false};
    HeldLaunchThread held;
    ASSERT_TRUE(held.posted());
    ASSERT_EQ(postLaunch([&](const std::atomic<bool>&) { waitingRan = true; }), JobPost::Queued);
    stopLaunches();
    EXPECT_TRUE(waitForLaunchesIdle(0)); // the held job saw the flag and the thread ended
    EXPECT_EQ(postLaunch([&](const std::atomic<bool>&) { afterStopRan = true; }), JobPost::Stopped);
    startLaunches();
    ASSERT_EQ(postLaunch([&](const std::atomic<bool>&) { afterRestartRan = true; }),
              JobPost::Queued);
    ASSERT_TRUE(waitForLaunchesIdle(10000));
    EXPECT_FALSE(waitingRan);
    EXPECT_FALSE(afterStopRan);
    EXPECT_TRUE(afterRestartRan);
}

// A launch thread that has nothing more to run may be slow to end (held in a library's
// thread-detach notification, say): a launch posted meanwhile is queued without waiting for
// it, as Photoshop's main thread posts them, and runs once that thread has ended.
TEST(LaunchThread, PostingNeverWaitsForThePreviousThreadToEnd) {
    const std::wstring probePath = testsupport::programFolder() + L"kavelo_launch_probe.dll";
    HMODULE probe = LoadLibraryW(probePath.c_str());
    ASSERT_NE(probe, nullptr);
    // Every entry is looked up first: the held thread holds the loader's lock.
    auto post =
        reinterpret_cast<BOOL (*)(HANDLE, HANDLE, BOOL)>(GetProcAddress(probe, "probePostLaunch"));
    auto postSlowExit = reinterpret_cast<BOOL (*)(HANDLE, HANDLE, HANDLE)>(
        GetProcAddress(probe, "probePostSlowExit"));
    auto start = reinterpret_cast<void (*)()>(GetProcAddress(probe, "probeStartLaunches"));
    auto stop = reinterpret_cast<void (*)()>(GetProcAddress(probe, "probeStopLaunches"));
    auto idle = reinterpret_cast<BOOL (*)(DWORD)>(GetProcAddress(probe, "probeLaunchesIdle"));
    ASSERT_TRUE(post && postSlowExit && start && stop && idle);
    HANDLE held = CreateEventW(nullptr, TRUE, FALSE, nullptr);
    HANDLE release = CreateEventW(nullptr, TRUE, FALSE, nullptr);
    HANDLE done = CreateEventW(nullptr, TRUE, FALSE, nullptr);
    HANDLE entered = CreateEventW(nullptr, TRUE, FALSE, nullptr);
    HANDLE jobRelease = CreateEventW(nullptr, TRUE, TRUE, nullptr);
    start(); // a module kept loaded by another test may have been stopped
    ASSERT_TRUE(postSlowExit(held, release, done));
    ASSERT_EQ(WaitForSingleObject(held, 10000), WAIT_OBJECT_0);
    EXPECT_TRUE(post(entered, jobRelease, TRUE));
    EXPECT_EQ(WaitForSingleObject(done, 0), WAIT_TIMEOUT); // posted while the thread was held
    EXPECT_EQ(WaitForSingleObject(entered, 0), WAIT_TIMEOUT);
    SetEvent(release);
    EXPECT_EQ(WaitForSingleObject(entered, 10000), WAIT_OBJECT_0);
    EXPECT_TRUE(idle(10000));
    stop(); // waits for the last thread, so the module can go
    FreeLibrary(probe);
    for (HANDLE event : {held, release, done, entered, jobRelease})
        CloseHandle(event);
}

// A launch that does not stop waiting when told (a start that hangs) is not waited for
// past the bound: the module that holds its code stays loaded instead, and the launch ends
// in code that is still there. One that stops lets its module go. The launch thread here
// is a module's own, loaded and unloaded as the host does with the plug-in.
TEST(LaunchThread, AJobThatDoesNotStopKeepsTheModuleLoaded) {
    const std::wstring probePath = testsupport::programFolder() + L"kavelo_launch_probe.dll";
    using PostFn = BOOL (*)(HANDLE, HANDLE, BOOL);
    using VoidFn = void (*)();
    using IdleFn = BOOL (*)(DWORD);
    struct Case {
        bool heedsStop;
        bool keptLoaded;
    } cases[] = {{true, false}, {false, true}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.heedsStop ? "heeds the stop" : "does not stop");
        HMODULE probe = LoadLibraryW(probePath.c_str());
        ASSERT_NE(probe, nullptr);
        auto post = reinterpret_cast<PostFn>(GetProcAddress(probe, "probePostLaunch"));
        auto stop = reinterpret_cast<VoidFn>(GetProcAddress(probe, "probeStopLaunches"));
        auto idle = reinterpret_cast<IdleFn>(GetProcAddress(probe, "probeLaunchesIdle"));
        ASSERT_TRUE(post && stop && idle);
        HANDLE entered = CreateEventW(nullptr, TRUE, FALSE, nullptr);
        HANDLE release = CreateEventW(nullptr, TRUE, FALSE, nullptr);
        ASSERT_TRUE(post(entered, release, c.heedsStop));
        ASSERT_EQ(WaitForSingleObject(entered, 10000), WAIT_OBJECT_0);
        stop(); // the module's own log says "launch still running at shut-down: kept loaded"
        EXPECT_EQ(idle(0) == FALSE, c.keptLoaded); // still under way
        FreeLibrary(probe);
        EXPECT_EQ(GetModuleHandleW(probePath.c_str()) != nullptr, c.keptLoaded);
        SetEvent(release);
        if (c.keptLoaded) { // the module is there for the launch to end in
            EXPECT_TRUE(idle(10000));
        }
        CloseHandle(entered);
        CloseHandle(release);
    }
}

class LaunchOffTheLink : public testsupport::LinkServerTest {
  protected:
    void SetUp() override {
        folder = testsupport::freshTempFolder(L"launch_off_link");
        testsupport::unsetEnvironment(L"Kavelo");
        LinkServerTest::SetUp();
        HostState::instance()->started = true;
        testsupport::setPendingToolSlot("", 0);
    }
    void TearDown() override {
        waitForLaunchesIdle(60000);
        HostState::instance()->started = false;
        testsupport::setPendingToolSlot("", 0);
        for (const std::wstring& name : started)
            testsupport::endProcessesNamed(name);
        testsupport::unsetEnvironment(L"Kavelo");
        LinkServerTest::TearDown();
    }
    // A tool whose client never connects, ended after the test.
    std::wstring tool(const std::wstring& name, testsupport::StandInSettings settings = {}) {
        started.push_back(name);
        settings.emplace("connect_delay_ms", "never");
        settings.emplace("life_ms", "60000");
        return testsupport::prepareTool(folder, name, settings);
    }
    // The way a client's request comes in.
    std::string request(const std::string& text) {
        return HostState::instance()->handleRequest(text);
    }
    static std::chrono::steady_clock::time_point lastToolAttempt() {
        HostState* state = HostState::instance();
        std::lock_guard<std::mutex> lock(state->stateMutex);
        return state->lastToolAttempt;
    }
    std::wstring missing() const { return folder + L"\\missing.exe"; }

    testsupport::TempAppData appData;
    std::wstring folder;
    std::vector<std::wstring> started;
};

// While a "run_tool" request's program waits to be started, another client is answered;
// the attempt ends once the program has started.
TEST_F(LaunchOffTheLink, AnotherClientIsAnsweredWhileALaunchWaits) {
    std::wstring exe = tool(L"kvlt_held.exe");
    auto requester = testsupport::connectLink("?id=kavelo_electron");
    auto other = testsupport::connectLink("?id=other_client");
    ASSERT_TRUE(requester && other);
    std::string text = runToolRequest(exe);
    {
        HeldLaunchThread held;
        ASSERT_TRUE(held.posted());
        requester->send(text);
        other->send(R"({"action_type":"get_ps_version","from":"other_client","to":"ps_native"})");
        auto reply = other->receive(20000);
        ASSERT_TRUE(reply);
        EXPECT_EQ(nlohmann::json::parse(*reply).value("action_type", ""), "return");
        // The request's attempt is still waiting for its launch.
        EXPECT_EQ(testsupport::findProcessNamed(L"kvlt_held.exe"), 0u);
        EXPECT_EQ(testsupport::pendingToolSlot(), (PendingSlot{"", 0}));
    }
    ASSERT_TRUE(waitForLaunchesIdle(20000));
    EXPECT_NE(testsupport::findProcessNamed(L"kvlt_held.exe"), 0u);
    EXPECT_EQ(testsupport::pendingToolSlot(), (PendingSlot{text, 1}));
}

// Two requests in a row, in each order their attempts can take against each other: each
// starts its program once, and the second holds the slot. The second is never taken for
// a retry of the first, which would start nothing and hold no slot.
TEST_F(LaunchOffTheLink, TwoRequestsInARowEachStartTheirProgramOnce) {
    enum class Order { BothWaitBehindALaunch, SecondWhileFirstStarts, SecondAfterFirstEnded };
    struct Case {
        const char* name;
        Order order;
    } cases[] = {{"both wait behind a launch", Order::BothWaitBehindALaunch},
                 {"the second while the first starts its program", Order::SecondWhileFirstStarts},
                 {"the second after the first ended", Order::SecondAfterFirstEnded}};
    int index = 0;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        std::wstring suffix = std::to_wstring(index++) + L".exe";
        // The first program is busy for a while before it is ready: its attempt waits.
        std::wstring first = tool(L"kvlt_first" + suffix, {{"pump_delay_ms", "1500"}});
        std::wstring second = tool(L"kvlt_second" + suffix);
        std::string firstText = runToolRequest(first), secondText = runToolRequest(second);
        testsupport::setPendingToolSlot("", 0);
        if (c.order == Order::BothWaitBehindALaunch) {
            HeldLaunchThread held;
            ASSERT_TRUE(held.posted());
            EXPECT_EQ(request(firstText), "");
            EXPECT_EQ(request(secondText), "");
        } else {
            EXPECT_EQ(request(firstText), "");
            if (c.order == Order::SecondWhileFirstStarts)
                ASSERT_TRUE(testsupport::waitUntil(
                    [&] { return testsupport::findProcessNamed(L"kvlt_first" + suffix) != 0; },
                    20000));
            else
                ASSERT_TRUE(waitForLaunchesIdle(20000));
            EXPECT_EQ(request(secondText), "");
        }
        ASSERT_TRUE(waitForLaunchesIdle(20000));
        EXPECT_EQ(testsupport::countChildrenNamed(L"kvlt_first" + suffix), 1u);
        EXPECT_EQ(testsupport::countChildrenNamed(L"kvlt_second" + suffix), 1u);
        EXPECT_EQ(testsupport::pendingToolSlot(), (PendingSlot{secondText, 1}));
    }
}

// A request refused because too many wait changes nothing: the last request taken in
// keeps its count, so its retries do not start its program again; its refusal is logged.
TEST_F(LaunchOffTheLink, ARefusedRequestChangesNothing) {
    std::wstring last = tool(L"kvlt_last.exe");
    std::wstring refused = tool(L"kvlt_refused.exe");
    std::string lastText = runToolRequest(last);
    {
        HeldLaunchThread held;
        ASSERT_TRUE(held.posted());
        // Thirty-one requests for a program that is nowhere, then the one that matters.
        for (int i = 0; i < 31; ++i)
            request(runToolRequest(missing()));
        request(lastText);
        auto before = lastToolAttempt();
        testsupport::CaptureStdout out;
        EXPECT_EQ(request(runToolRequest(refused)), "");
        EXPECT_NE(out.text().find("launch queue full, dropped:run_tool\n"), std::string::npos)
            << out.text();
        EXPECT_EQ(lastToolAttempt(), before);
    }
    ASSERT_TRUE(waitForLaunchesIdle(60000));
    EXPECT_EQ(testsupport::pendingToolSlot(), (PendingSlot{lastText, 1}));
    ASSERT_TRUE(testsupport::retryPendingToolNow());
    EXPECT_EQ(testsupport::pendingToolSlot(), (PendingSlot{lastText, 2}));
    EXPECT_EQ(testsupport::countChildrenNamed(L"kvlt_last.exe"), 1u);
    EXPECT_EQ(testsupport::countChildrenNamed(L"kvlt_refused.exe"), 0u);
}

// What waiting first attempts hold is bounded in bytes as well as in count: a request
// whose text would take them past 64,000,000 bytes is refused and logged, a smaller one
// that fits is taken in, and once they have run the room is there again.
TEST_F(LaunchOffTheLink, WaitingRequestsAreBoundedInBytes) {
    const std::string pad(20 * 1000 * 1000, 'x');
    std::string big = runToolRequest(missing(), "m#x", pad);
    struct Case {
        std::string text;
        bool takenIn;
    } cases[] = {
        {big, true}, {big, true}, {big, true}, {big, false}, {runToolRequest(missing()), true}};
    auto takenIn = [&](const std::string& text) {
        auto before = lastToolAttempt();
        testsupport::CaptureStdout out;
        request(text);
        bool refused =
            out.text().find("launch queue full, dropped:run_tool\n") != std::string::npos;
        EXPECT_EQ(lastToolAttempt(), before); // taken in or refused: nothing changed yet
        return !refused;
    };
    {
        HeldLaunchThread held;
        ASSERT_TRUE(held.posted());
        int i = 0;
        for (const Case& c : cases)
            EXPECT_EQ(takenIn(c.text), c.takenIn) << "request " << i++;
    }
    ASSERT_TRUE(waitForLaunchesIdle(60000));
    HeldLaunchThread held;
    ASSERT_TRUE(held.posted());
    EXPECT_TRUE(takenIn(big));
}

// Shut-down in the middle: the attempts that wait are dropped, nothing they would have
// started starts, and what they held is let go, so after a later start-up a pending
// request is retried and a new one is taken in as ever.
TEST_F(LaunchOffTheLink, ShutDownDropsWaitingAttemptsAndLetsGoOfThem) {
    std::wstring first = tool(L"kvlt_dropped1.exe"), second = tool(L"kvlt_dropped2.exe");
    std::wstring later = tool(L"kvlt_later.exe");
    std::string pending = runToolRequest(later, "m#pending");
    testsupport::setPendingToolSlot(pending, 1);
    {
        HeldLaunchThread held;
        ASSERT_TRUE(held.posted());
        request(runToolRequest(first));
        request(runToolRequest(second));
        stopLaunches();
    }
    ASSERT_TRUE(waitForLaunchesIdle(10000));
    EXPECT_EQ(testsupport::countChildrenNamed(L"kvlt_dropped1.exe"), 0u);
    EXPECT_EQ(testsupport::countChildrenNamed(L"kvlt_dropped2.exe"), 0u);
    startLaunches();
    // The dropped requests never ran: the pending one is as it was.
    EXPECT_EQ(testsupport::pendingToolSlot(), (PendingSlot{pending, 1}));
    ASSERT_TRUE(testsupport::retryPendingToolNow());
    EXPECT_EQ(testsupport::countChildrenNamed(L"kvlt_later.exe"), 0u); // only its first starts it
    EXPECT_EQ(testsupport::pendingToolSlot(), (PendingSlot{pending, 2}));
    std::string fresh = runToolRequest(first, "m#fresh");
    request(fresh);
    ASSERT_TRUE(waitForLaunchesIdle(20000));
    EXPECT_EQ(testsupport::countChildrenNamed(L"kvlt_dropped1.exe"), 1u);
    EXPECT_EQ(testsupport::pendingToolSlot(), (PendingSlot{fresh, 1}));
}

// A retry that comes while a newer request waits for its first attempt leaves the slot to
// that attempt, whether it was queued before the newer request came or asked for after:
// the older request, at a count that would start its program, is not started.
TEST_F(LaunchOffTheLink, ARetryWaitsForANewerRequestsFirstAttempt) {
    std::wstring olderExe = tool(L"kvlt_older.exe"), newerExe = tool(L"kvlt_newer.exe");
    std::string older = runToolRequest(olderExe), newer = runToolRequest(newerExe);
    {
        HeldLaunchThread held;
        ASSERT_TRUE(held.posted());
        testsupport::setPendingToolSlot(older, 0);
        ASSERT_EQ(testsupport::countChildrenNamed(L"kvlt_older.exe"), 0u);
        testsupport::makeToolRetryDue();
        retryPendingToolWhenDue(*HostState::instance()); // queued before the newer request
        request(newer);
        testsupport::makeToolRetryDue();
        retryPendingToolWhenDue(*HostState::instance()); // asked for after it
    }
    ASSERT_TRUE(waitForLaunchesIdle(20000));
    EXPECT_EQ(testsupport::countChildrenNamed(L"kvlt_older.exe"), 0u);
    EXPECT_EQ(testsupport::countChildrenNamed(L"kvlt_newer.exe"), 1u);
    EXPECT_EQ(testsupport::pendingToolSlot(), (PendingSlot{newer, 1}));
}

// A retry queued while another attempt is under way (a new request's, whose program is slow
// to become ready) does not come right behind it: that attempt is the last one, and the
// next retry is due a second after it ended.
TEST_F(LaunchOffTheLink, ARetryQueuedBehindAnAttemptIsDueASecondAfterIt) {
    std::wstring slow = tool(L"kvlt_slow.exe", {{"pump_delay_ms", "1500"}});
    std::string olderText = runToolRequest(tool(L"kvlt_pending.exe"));
    std::string slowText = runToolRequest(slow);
    testsupport::setPendingToolSlot(olderText, 1);
    request(slowText);
    // Its attempt has begun and waits for the program to become ready.
    ASSERT_TRUE(testsupport::waitUntil(
        [] { return testsupport::findProcessNamed(L"kvlt_slow.exe") != 0; }, 20000));
    testsupport::makeToolRetryDue();
    retryPendingToolWhenDue(*HostState::instance());
    ASSERT_TRUE(waitForLaunchesIdle(20000));
    EXPECT_EQ(testsupport::pendingToolSlot(), (PendingSlot{slowText, 1}));
    ASSERT_TRUE(testsupport::retryPendingToolNow());
    EXPECT_EQ(testsupport::pendingToolSlot(), (PendingSlot{slowText, 2}));
    EXPECT_EQ(testsupport::countChildrenNamed(L"kvlt_pending.exe"), 0u);
}

// The companion starts once however many ask for it while a start waits or runs, and its
// start is never refused for the tool launches that clients queued: it goes before them.
// Each refusal of a tool request is logged.
TEST_F(LaunchOffTheLink, TheCompanionStartsOnceAndNeverWaitsForTools) {
    std::wstring companion =
        testsupport::prepareCompanion(folder + L"\\companion", {{"connect_delay_ms", "never"}});
    started.push_back(L"Kavelo.exe");
    testsupport::setEnvironment(L"Kavelo", companion);
    // The tool requests are for a tool that runs already: each attempt only looks for it.
    std::wstring busy = tool(L"kvlt_busy.exe");
    testsupport::StartedProgram busyProgram(busy);
    const std::string getToolList =
        R"({"action_type":"get_tool_list","from":"kavelo_electron","to":"ps_native"})";
    testsupport::CaptureStdout out;
    {
        HeldLaunchThread held;
        ASSERT_TRUE(held.posted());
        for (int i = 0; i < 33; ++i) // one more than may wait
            request(runToolRequest(busy));
        for (int i = 0; i < 3; ++i)
            EXPECT_NE(request(getToolList), "");
        HostState::instance()->launchCompanion(); // the ball's click
    }
    // The start comes first; the tool requests after it each look for a program.
    ASSERT_TRUE(testsupport::waitUntil(
        [] { return testsupport::countChildrenNamed(L"Kavelo.exe") == 1; }, 20000));
    ASSERT_TRUE(waitForLaunchesIdle(60000));
    EXPECT_EQ(testsupport::countChildrenNamed(L"Kavelo.exe"), 1u);
    // Once it runs, a request raises it.
    request(getToolList);
    ASSERT_TRUE(waitForLaunchesIdle(20000));
    EXPECT_EQ(testsupport::countChildrenNamed(L"Kavelo.exe"), 1u);
    std::string log = out.text();
    auto count = [&log](const std::string& line) {
        size_t n = 0;
        for (size_t at = log.find(line); at != std::string::npos; at = log.find(line, at + 1))
            ++n;
        return n;
    };
    EXPECT_EQ(count("launch queue full, dropped:run_tool\n"), 1u) << log;
    EXPECT_EQ(count("[Kavelo]start \"Kavelo.exe\" pid:"), 1u) << log;
    EXPECT_EQ(count("[Kavelo]start or raise already waiting\n"), 3u) << log;
    EXPECT_EQ(count("[Kavelo]\"Kavelo.exe\"is running pid:"), 1u) << log;
    EXPECT_EQ(count("pid:0000000000000000"), 0u) << log;
    EXPECT_EQ(count("\"kvlt_busy.exe\"is running pid:"), 32u) << log;
    EXPECT_LT(log.find("[Kavelo]start"), log.find("\"kvlt_busy.exe\"is running")) << log;
}

// A configuration too long for Photoshop's main thread to read names the companion: a
// click on the ball still starts it, the file being read on the launch thread.
TEST_F(LaunchOffTheLink, AConfigurationTooLongForTheMainThreadStillStartsTheCompanion) {
    std::wstring companion =
        testsupport::prepareCompanion(folder + L"\\companion", {{"connect_delay_ms", "never"}});
    started.push_back(L"Kavelo.exe");
    nlohmann::json config = {{"app_info", {{"app_path", fs::path(companion).u8string()}}},
                             {"tools", std::string(kMaxConfigBytes, 't')}};
    fs::path file = configFilePath();
    fs::create_directories(file.parent_path());
    std::ofstream(file, std::ios::binary) << config.dump();
    testsupport::CaptureStdout out;
    {
        ConfigFileOffLimits mainThread; // as the timer's work holds it for the click
        EXPECT_EQ(HostState::instance()->launchCompanion(), 0);
    }
    ASSERT_TRUE(waitForLaunchesIdle(20000));
    EXPECT_EQ(testsupport::countChildrenNamed(L"Kavelo.exe"), 1u);
    std::string log = out.text();
    EXPECT_NE(log.find("get app data from config:"), std::string::npos) << log;
    EXPECT_NE(log.find("[Kavelo]start \"Kavelo.exe\" pid:"), std::string::npos) << log;
}

} // namespace
