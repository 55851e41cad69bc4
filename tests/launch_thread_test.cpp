// Programs are started, and waited for, on the launch thread: neither the server thread
// nor Photoshop's main thread waits for a program to become ready, and the attempts of
// "run_tool" keep their order.
#include <gtest/gtest.h>

#include <windows.h>

#include <atomic>
#include <filesystem>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "controller/HostState.h"
#include "controller/LaunchThread.h"
#include "controller/ToolRetry.h"
#include "tests/support/CaptureStdout.h"
#include "tests/support/LinkServerFixture.h"
#include "tests/support/PendingToolSlot.h"
#include "tests/support/StandInPrograms.h"
#include "tests/support/TempAppData.h"

namespace {

namespace fs = std::filesystem;

// Holds the launch thread in a job until released (or, at the latest, a minute passes),
// as a program that takes long to become ready does.
class HeldLaunchThread {
  public:
    HeldLaunchThread() : release_(CreateEventW(nullptr, TRUE, FALSE, nullptr)) {
        HANDLE release = release_;
        HANDLE entered = entered_ = CreateEventW(nullptr, TRUE, FALSE, nullptr);
        posted_ = postLaunch([release, entered](const std::atomic<bool>& stopping) {
            SetEvent(entered);
            for (int slice = 0; slice < 1200 && !stopping; ++slice)
                if (WaitForSingleObject(release, 50) == WAIT_OBJECT_0)
                    return;
        });
        if (posted_)
            WaitForSingleObject(entered_, 10000);
    }
    ~HeldLaunchThread() {
        release();
        waitForLaunchesIdle(60000);
        CloseHandle(release_);
        CloseHandle(entered_);
    }
    bool posted() const { return posted_; }
    void release() { SetEvent(release_); }

  private:
    HANDLE release_;
    HANDLE entered_ = nullptr;
    bool posted_ = false;
};

std::string runToolRequest(const std::wstring& exe) {
    return nlohmann::json{
        {"action_type", "run_tool"},
        {"from", "kavelo_electron"},
        {"to", "tool_held"},
        {"data",
         {{"windows_app_path", fs::path(exe).u8string()}, {"process", "p"}, {"function", "m#x"}}}}
        .dump();
}

TEST(LaunchThread, RunsJobsInOrderAndBoundsTheQueue) {
    std::vector<int> ran;
    std::mutex ranMutex;
    {
        HeldLaunchThread held;
        ASSERT_TRUE(held.posted());
        size_t accepted = 0;
        for (int i = 0; i < int(kMaxWaitingLaunches) + 5; ++i)
            accepted += postLaunch([&, i](const std::atomic<bool>&) {
                std::lock_guard<std::mutex> lock(ranMutex);
                ran.push_back(i);
            });
        EXPECT_EQ(accepted, kMaxWaitingLaunches);
    }
    ASSERT_TRUE(waitForLaunchesIdle(10000));
    std::lock_guard<std::mutex> lock(ranMutex);
    ASSERT_EQ(ran.size(), kMaxWaitingLaunches);
    for (size_t i = 0; i < ran.size(); ++i)
        EXPECT_EQ(ran[i], int(i));
}

// Shut-down drops what waits, tells the launch under way to stop waiting and does not
// wait for it longer than that takes; a later start-up launches again.
TEST(LaunchThread, StoppingDropsWaitingLaunchesAndEndsTheOneUnderWay) {
    std::atomic<bool> waitingRan{false}, afterStopRan{false}, afterRestartRan{false};
    HeldLaunchThread held;
    ASSERT_TRUE(held.posted());
    ASSERT_TRUE(postLaunch([&](const std::atomic<bool>&) { waitingRan = true; }));
    stopLaunches();
    EXPECT_TRUE(waitForLaunchesIdle(0)); // the held job saw the flag and the thread ended
    EXPECT_FALSE(postLaunch([&](const std::atomic<bool>&) { afterStopRan = true; }));
    startLaunches();
    ASSERT_TRUE(postLaunch([&](const std::atomic<bool>&) { afterRestartRan = true; }));
    ASSERT_TRUE(waitForLaunchesIdle(10000));
    EXPECT_FALSE(waitingRan);
    EXPECT_FALSE(afterStopRan);
    EXPECT_TRUE(afterRestartRan);
}

// A launch that does not stop waiting when told (a start that hangs) is not waited for
// past the bound: the module that holds its code stays loaded instead.
TEST(LaunchThread, AJobThatDoesNotStopKeepsTheModuleLoaded) {
    HANDLE release = CreateEventW(nullptr, TRUE, FALSE, nullptr);
    HANDLE entered = CreateEventW(nullptr, TRUE, FALSE, nullptr);
    ASSERT_TRUE(postLaunch([release, entered](const std::atomic<bool>&) {
        SetEvent(entered);
        WaitForSingleObject(release, 60000);
    }));
    ASSERT_EQ(WaitForSingleObject(entered, 10000), WAIT_OBJECT_0);
    testsupport::CaptureStdout out;
    stopLaunches();
    EXPECT_EQ(out.text(), "launch still running at shut-down: kept loaded\n");
    EXPECT_FALSE(waitForLaunchesIdle(0));
    SetEvent(release);
    EXPECT_TRUE(waitForLaunchesIdle(10000));
    startLaunches();
    CloseHandle(release);
    CloseHandle(entered);
}

class LaunchOffTheLink : public testsupport::LinkServerTest {
  protected:
    void SetUp() override {
        folder = testsupport::freshTempFolder(L"launch_off_link");
        LinkServerTest::SetUp();
        HostState::instance()->started = true;
        testsupport::setPendingToolSlot("", 0);
    }
    void TearDown() override {
        waitForLaunchesIdle(60000);
        HostState::instance()->started = false;
        testsupport::setPendingToolSlot("", 0);
        testsupport::endProcessesNamed(L"kvlt_held.exe");
        LinkServerTest::TearDown();
    }
    testsupport::TempAppData appData;
    std::wstring folder;
};

// While a "run_tool" request's program waits to be started, another client is answered;
// the attempt ends once the program has started.
TEST_F(LaunchOffTheLink, AnotherClientIsAnsweredWhileALaunchWaits) {
    std::wstring exe = testsupport::prepareTool(
        folder, L"kvlt_held.exe", {{"connect_delay_ms", "never"}, {"life_ms", "60000"}});
    auto requester = testsupport::connectLink("?id=kavelo_electron");
    auto other = testsupport::connectLink("?id=other_client");
    ASSERT_TRUE(requester && other);
    std::string request = runToolRequest(exe);
    {
        HeldLaunchThread held;
        ASSERT_TRUE(held.posted());
        requester->send(request);
        other->send(R"({"action_type":"get_ps_version","from":"other_client","to":"ps_native"})");
        auto reply = other->receive(20000);
        ASSERT_TRUE(reply);
        EXPECT_EQ(nlohmann::json::parse(*reply).value("action_type", ""), "return");
        // The request's attempt is still waiting for its launch.
        EXPECT_EQ(testsupport::findProcessNamed(L"kvlt_held.exe"), 0u);
        EXPECT_EQ(testsupport::pendingToolSlot(), (testsupport::PendingSlot{"", 0}));
    }
    ASSERT_TRUE(waitForLaunchesIdle(20000));
    EXPECT_NE(testsupport::findProcessNamed(L"kvlt_held.exe"), 0u);
    EXPECT_EQ(testsupport::pendingToolSlot(), (testsupport::PendingSlot{request, 1}));
}

// A retry that the timer makes while a new request's first attempt waits for its launch
// starts nothing and leaves the slot to that attempt: the program starts once.
TEST_F(LaunchOffTheLink, ARetryDuringTheFirstLaunchStartsNothing) {
    std::wstring exe = testsupport::prepareTool(
        folder, L"kvlt_held.exe", {{"connect_delay_ms", "never"}, {"life_ms", "60000"}});
    std::string request = runToolRequest(exe);
    {
        HeldLaunchThread held;
        ASSERT_TRUE(held.posted());
        testsupport::setPendingToolSlot(
            request, 0); // as the dispatcher's reset leaves an earlier copy of it
        HostState::instance()->runTool(request);
        testsupport::CaptureStdout out;
        EXPECT_FALSE(retryPendingToolRequest(*HostState::instance(), request, 0));
        EXPECT_EQ(out.text(), "");
    }
    ASSERT_TRUE(waitForLaunchesIdle(20000));
    EXPECT_EQ(testsupport::pendingToolSlot(), (testsupport::PendingSlot{request, 1}));
    DWORD first = testsupport::findProcessNamed(L"kvlt_held.exe");
    EXPECT_NE(first, 0u);
    testsupport::endProcessesNamed(L"kvlt_held.exe");
}

} // namespace
