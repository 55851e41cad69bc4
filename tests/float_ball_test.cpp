// The floating ball in-process, owned by the simulated Photoshop main window.
#include <gtest/gtest.h>

#include <windows.h>

#include <functional>
#include <memory>
#include <string>

#include "controller/FloatBallWindow.h"
#include "controller/HostState.h"
#include "host_simulator/HostSimulator.h"
#include "tests/support/PluginFixture.h"
#include "tests/support/StandInPrograms.h"
#include "tests/support/TempAppData.h"
#include "tests/support/WsTestClient.h"

namespace {

using namespace std::chrono_literals;

std::wstring ballImage() {
    return testsupport::programFolder() +
           L"standin_companion\\data\\flutter_assets\\assets\\env\\floating.png";
}

// Drains the shared work queue under its mutex and returns the items in queue order. It is used
// both to read what one step queued and to clear leftovers between steps and tests.
std::vector<WorkItem> takeQueue() {
    HostState* state = HostState::instance();
    std::lock_guard<std::mutex> lock(state->queueMutex);
    std::vector<WorkItem> items(state->workQueue.begin(), state->workQueue.end());
    state->workQueue.clear();
    return items;
}

// Removes a pending WM_QUIT from this thread's queue if there is one. A destroyed ball that posted
// a quit would end the host's message loop.
bool quitPosted() {
    MSG msg;
    return PeekMessageW(&msg, nullptr, WM_QUIT, WM_QUIT, PM_REMOVE) != 0;
}

// Packs client coordinates into the lParam of a mouse message.
LPARAM at(int x, int y) {
    return MAKELPARAM(x, y);
}

class FloatBall : public ::testing::Test {
  protected:
    // The ball is owned by the simulator's main window. Queued items are drained first so each
    // test starts with an empty queue.
    void SetUp() override {
        hostsim::Simulator::instance().start();
        owner = hostsim::Simulator::instance().mainWindow();
        takeQueue();
        ball.reset(createFloatBallWindow(owner, ballImage(), 74, 74));
        ASSERT_NE(ball->window, nullptr);
    }
    void TearDown() override {
        // The ball is destroyed first, so the quit check covers its destruction.
        ball.reset();
        takeQueue();
        EXPECT_FALSE(quitPosted());
    }
    // Lets the next click through the 2,000 ms guard.
    void pastGuard() { ball->lastClick = std::chrono::steady_clock::now() - 3s; }
    // SendMessageW runs the window procedure synchronously, so the ball has handled both messages
    // when click returns.
    void click(POINT down, POINT up) {
        SendMessageW(ball->window, WM_LBUTTONDOWN, MK_LBUTTON, at(down.x, down.y));
        SendMessageW(ball->window, WM_LBUTTONUP, 0, at(up.x, up.y));
    }
    RECT rect() {
        RECT r = {};
        GetWindowRect(ball->window, &r);
        return r;
    }
    HWND owner = nullptr;
    std::unique_ptr<FloatBallWindow> ball;
};

TEST(FloatBallPosition, BesideTheOwnerAndInsideTheScreen) {
    // Going by the cases, the ball sits 80 px right of and 200 px below the owner's top-left, at
    // most at screen size minus 200 on each axis. A 1640,680 owner lands exactly on 1720,880, and
    // one pixel less stays below it. For the maximized owner at -8,-8 the ball is at 80,200. On a
    // 200×300 screen the cap wins: x = min(80, 0) = 0 and y = min(200, 100) = 100.
    struct Case {
        RECT owner;
        int width, height;
        POINT expected;
    } cases[] = {
        {{-8, -8, 1928, 1048}, 1920, 1080, {80, 200}},
        {{1800, 950, 2000, 1100}, 1920, 1080, {1720, 880}},
        {{1639, 679, 1800, 900}, 1920, 1080, {1719, 879}}, // just inside the clamp
        {{1640, 680, 1800, 900}, 1920, 1080, {1720, 880}}, // on it
        {{0, 0, 100, 100}, 200, 300, {0, 100}},            // a screen smaller than the margins
    };
    for (const Case& c : cases) {
        POINT p = floatBallPosition(c.owner, c.width, c.height);
        EXPECT_EQ(p.x, c.expected.x) << c.owner.left << "," << c.owner.top;
        EXPECT_EQ(p.y, c.expected.y) << c.owner.left << "," << c.owner.top;
    }
}

// The ball uses the host's OWL.Dock class. It must be a captionless popup that never takes
// activation and is layered, owned by the host window, 74 px square, at the computed position.
TEST_F(FloatBall, IsALayeredPopupOfTheHostClassBesideItsOwner) {
    char className[64] = {0}, title[64] = {0};
    GetClassNameA(ball->window, className, sizeof className);
    GetWindowTextA(ball->window, title, sizeof title);
    EXPECT_STREQ(className, "OWL.Dock");
    EXPECT_STREQ(title, "float_widget_kavelo");
    EXPECT_EQ(GetWindowLongW(ball->window, GWL_STYLE) & (WS_POPUP | WS_CAPTION), WS_POPUP);
    EXPECT_EQ(GetWindowLongW(ball->window, GWL_EXSTYLE) & (WS_EX_NOACTIVATE | WS_EX_LAYERED),
              WS_EX_NOACTIVATE | WS_EX_LAYERED);
    EXPECT_EQ(GetWindow(ball->window, GW_OWNER), owner);
    EXPECT_TRUE(IsWindowVisible(ball->window));

    RECT ownerRect = {};
    GetWindowRect(owner, &ownerRect);
    HDC screen = GetDC(nullptr);
    POINT expected = floatBallPosition(ownerRect, GetDeviceCaps(screen, HORZRES),
                                       GetDeviceCaps(screen, VERTRES));
    ReleaseDC(nullptr, screen);
    RECT r = rect();
    EXPECT_EQ(r.left, expected.x);
    EXPECT_EQ(r.top, expected.y);
    EXPECT_EQ(r.right - r.left, 74);
    EXPECT_EQ(r.bottom - r.top, 74);
}

TEST_F(FloatBall, AMissingImageStillMakesTheWindow) {
    // Without its image the window is still created, and painting it neither fails nor hides it.
    std::unique_ptr<FloatBallWindow> other(
        createFloatBallWindow(owner, L"C:\\no\\such\\floating.png", 74, 74));
    ASSERT_NE(other->window, nullptr);
    SendMessageW(other->window, WM_PAINT, 0, 0);
    EXPECT_TRUE(IsWindowVisible(other->window));
}

TEST_F(FloatBall, AClickQueuesTheCompanionAndHidesTheBall) {
    // Down and up count as a click when they differ by at most one pixel on each axis; two pixels
    // on either axis does not. A click queues the "kavelo" item with an empty payload, prints
    // "kavelo" and hides the ball. Each case shows the ball again and moves the last click past
    // the guard first.
    struct Case {
        POINT down, up;
        bool isClick;
    } cases[] = {
        {{10, 10}, {10, 10}, true},
        {{10, 10}, {11, 11}, true},  // one pixel on each axis
        {{10, 10}, {12, 10}, false}, // two pixels on one axis
        {{10, 10}, {10, 8}, false},
    };
    for (const Case& c : cases) {
        ball->setVisible(true);
        pastGuard();
        testing::internal::CaptureStdout();
        click(c.down, c.up);
        std::string log = testing::internal::GetCapturedStdout();
        std::vector<WorkItem> queued = takeQueue();
        EXPECT_FALSE(ball->dragging);
        if (c.isClick) {
            ASSERT_EQ(queued.size(), 1u) << log;
            EXPECT_EQ(queued[0].action, "kavelo");
            EXPECT_EQ(queued[0].payload, "");
            EXPECT_FALSE(IsWindowVisible(ball->window));
            EXPECT_NE(log.find("\nkavelo\n"), std::string::npos) << log;
        } else {
            EXPECT_TRUE(queued.empty()) << log;
            EXPECT_TRUE(IsWindowVisible(ball->window));
        }
    }
}

TEST_F(FloatBall, ASecondClickWithinTwoSecondsOnlyLogs) {
    testing::internal::CaptureStdout();
    // The creation time counts as the last click, so this click falls inside the 2,000 ms guard.
    // It only logs the press offset and "is starting", and queues nothing.
    click({5, 5}, {5, 5}); // right after creation
    std::string log = testing::internal::GetCapturedStdout();
    EXPECT_TRUE(takeQueue().empty());
    EXPECT_NE(log.find("[down]: offset_x:5offset_y:5\n"), std::string::npos) << log;
    EXPECT_NE(log.find("offset_x:0offset_y:0\nis starting\n"), std::string::npos) << log;

    // This click queues one item and is not drained. The third click comes within the guard, so
    // the queue still holds exactly that one item and the re-shown ball stays visible.
    pastGuard();
    click({5, 5}, {5, 5});
    ball->setVisible(true);
    testing::internal::CaptureStdout();
    click({5, 5}, {5, 5});
    log = testing::internal::GetCapturedStdout();
    EXPECT_EQ(takeQueue().size(), 1u);
    EXPECT_NE(log.find("is starting"), std::string::npos) << log;
    EXPECT_TRUE(IsWindowVisible(ball->window));
}

TEST_F(FloatBall, DraggingMovesTheWindowWithoutAClick) {
    pastGuard();
    RECT before = rect();
    // A move with the button down drags the window by the cursor's offset: 10 to 15 moves it and x
    // five pixels right.
    SendMessageW(ball->window, WM_LBUTTONDOWN, MK_LBUTTON, at(10, 10));
    SendMessageW(ball->window, WM_MOUSEMOVE, MK_LBUTTON, at(15, 10));
    RECT after = rect();
    EXPECT_EQ(after.left, before.left + 5);
    EXPECT_EQ(after.top, before.top);
    EXPECT_EQ(ball->x, before.left + 5);
    // The cursor is back over the pressed point, five pixels from where it went down.
    SendMessageW(ball->window, WM_LBUTTONUP, 0, at(10, 10));
    EXPECT_TRUE(takeQueue().empty());
    EXPECT_FALSE(ball->dragging);
    // Without the button a move does nothing.
    SendMessageW(ball->window, WM_MOUSEMOVE, 0, at(40, 40));
    EXPECT_EQ(rect().left, after.left);
}

// Releasing the right button opens a prompt that the answerer closes with the given button within
// 10,000 ms. The thread's UI language must be the same afterwards. OK queues update_float_stat
// with stat false and an empty temp_path; Cancel queues nothing.
TEST_F(FloatBall, ThePromptAnsweredOkHidesTheBallForGoodAndCancelDoesNothing) {
    struct Case {
        int button;
        bool queues;
    } cases[] = {{IDOK, true}, {IDCANCEL, false}};
    for (const Case& c : cases) {
        LANGID before = GetThreadUILanguage();
        testsupport::MessageBoxAnswerer answerer(c.button, 10000);
        SendMessageW(ball->window, WM_RBUTTONUP, 0, at(10, 10));
        ASSERT_TRUE(answerer.answered());
        EXPECT_EQ(GetThreadUILanguage(), before);
        std::vector<WorkItem> queued = takeQueue();
        if (c.queues) {
            ASSERT_EQ(queued.size(), 1u);
            EXPECT_EQ(queued[0].action, "update_float_stat");
            EXPECT_EQ(queued[0].payload, "{\"stat\":false,\"temp_path\":\"\"}");
        } else {
            EXPECT_TRUE(queued.empty());
        }
    }
}

TEST_F(FloatBall, SetVisibleShowsAndHides) {
    // Hiding twice in a row leaves the ball hidden.
    ball->setVisible(false);
    EXPECT_FALSE(IsWindowVisible(ball->window));
    ball->setVisible(false);
    EXPECT_FALSE(IsWindowVisible(ball->window));
    ball->setVisible(true);
    EXPECT_TRUE(IsWindowVisible(ball->window));
}

TEST_F(FloatBall, GoesWithItsOwnerWithoutEndingTheThread) {
    // A second host-class window owns a second ball. Destroying the owner destroys the owned ball,
    // the ball clears its window handle, and no quit is posted.
    HWND otherOwner = CreateWindowExW(0, L"Photoshop", L"other", WS_OVERLAPPEDWINDOW, 0, 0, 300,
                                      300, nullptr, nullptr, GetModuleHandleW(nullptr), nullptr);
    ASSERT_NE(otherOwner, nullptr);
    std::unique_ptr<FloatBallWindow> other(createFloatBallWindow(otherOwner, ballImage(), 74, 74));
    HWND window = other->window;
    ASSERT_TRUE(IsWindow(window));
    DestroyWindow(otherOwner);
    EXPECT_FALSE(IsWindow(window));
    EXPECT_EQ(other->window, nullptr);
    EXPECT_FALSE(quitPosted());
    other->setVisible(false); // harmless on a ball whose window has gone
}

TEST_F(FloatBall, DeletingTheBallDestroysItsWindow) {
    HWND window = ball->window;
    // Destroying the object destroys the window and posts no quit.
    ball.reset();
    EXPECT_FALSE(IsWindow(window));
    EXPECT_FALSE(quitPosted());
}

TEST_F(FloatBall, ShutDownDestroysTheBall) {
    HostState* state = HostState::instance();
    HWND window = ball->window;
    // release() hands ownership to HostState, so shutdown() deletes the ball and the fixture does
    // not delete it twice.
    state->floatBall = ball.release();
    state->floatBallEnabled = true;
    state->shutdown();
    EXPECT_EQ(state->floatBall, nullptr);
    EXPECT_FALSE(state->floatBallEnabled);
    EXPECT_FALSE(IsWindow(window));
    EXPECT_TRUE(hostsim::Simulator::instance().violations().empty());
}

// The ball of the real plug-in module, switched by its work items and timer.
class FloatBallInHost : public ::testing::Test {
  protected:
    void SetUp() override {
        folder = testsupport::freshTempFolder(L"float_ball_host");
        companion = testsupport::prepareCompanion(folder, {{"connect_delay_ms", "never"}});
        testsupport::setEnvironment(L"Kavelo", companion);
        plugin = std::make_unique<testsupport::LoadedPlugin>();
        ASSERT_TRUE(plugin->loaded());
        mainWindow = plugin->sim.mainWindow();
        // Start-up reads the stored state (none: switched on); the next tick makes the ball.
        plugin->startup();
        ASSERT_TRUE(plugin->sim.pumpUntil([&] { return ballVisible(); }, 5000));
    }
    void TearDown() override {
        // The main window is restored before shut-down. Resetting the plug-in must take the ball
        // with it, and any companion started by a click is ended.
        ShowWindow(mainWindow, SW_RESTORE);
        plugin.reset();
        EXPECT_EQ(ballWindow(), nullptr); // shut-down took the ball with it
        testsupport::endProcessesNamed(L"Kavelo.exe");
        testsupport::unsetEnvironment(L"Kavelo");
    }
    static HWND ballWindow() { return hostsim::findFloatingBall(); }
    static bool ballVisible() {
        HWND ball = ballWindow();
        return ball != nullptr && IsWindowVisible(ball);
    }
    bool pumpUntil(const std::function<bool()>& done, DWORD timeoutMs = 3000) {
        return plugin->sim.pumpUntil(done, timeoutMs);
    }
    void clickBall() {
        // Down and up at the same point, so the ball takes it as a click.
        HWND ball = ballWindow();
        SendMessageW(ball, WM_LBUTTONDOWN, MK_LBUTTON, at(20, 20));
        SendMessageW(ball, WM_LBUTTONUP, 0, at(20, 20));
    }
    testsupport::TempAppData appData; // the switch is stored in a configuration of its own
    std::wstring folder;
    std::wstring companion;
    HWND mainWindow = nullptr;
    std::unique_ptr<testsupport::LoadedPlugin> plugin;
};

TEST_F(FloatBallInHost, FollowsTheMainWindowAndItsSwitch) {
    // Minimizing the host hides the ball and restoring shows it, both within the pumping timeout.
    ShowWindow(mainWindow, SW_MINIMIZE);
    EXPECT_TRUE(pumpUntil([] { return !ballVisible(); }));
    ShowWindow(mainWindow, SW_RESTORE);
    EXPECT_TRUE(pumpUntil([] { return ballVisible(); }));

    // Switched off by a client, the ball stays hidden over a restored main window.
    testsupport::WsTestClient client;
    ASSERT_TRUE(client.connectOnceListening("ws://127.0.0.1:6701/?id=kavelo_electron", 5000));
    for (bool on : {false, true}) {
        // The client's switch must reach the ball. Pumping another 500 ms then checks that the
        // ball's timer does not undo it.
        client.send(std::string("{\"action_type\":\"update_float_stat\",\"from\":\"kavelo_"
                                "electron\",\"to\":\"ps_native\",\"data\":{\"stat\":") +
                    (on ? "true" : "false") + "}}");
        ASSERT_TRUE(client.receive(3000));
        EXPECT_TRUE(pumpUntil([&] { return ballVisible() == on; })) << on;
        plugin->sim.pumpFor(500);
        EXPECT_EQ(ballVisible(), on) << on;
    }
    EXPECT_TRUE(plugin->sim.violations().empty());
}

TEST_F(FloatBallInHost, AClickStartsTheCompanionThenRaisesIt) {
    // The first click hides the ball and starts Kavelo.exe, and the ball comes back. The
    // companion's window is found by its Flutter runner class and the title "Kavelo".
    plugin->sim.pumpFor(2100); // past the guard that follows the ball's making
    clickBall();
    EXPECT_FALSE(ballVisible());
    ASSERT_TRUE(pumpUntil([] { return testsupport::findProcessNamed(L"Kavelo.exe") != 0; }, 10000));
    EXPECT_TRUE(pumpUntil([] { return ballVisible(); }));
    HWND companionWindow = nullptr;
    ASSERT_TRUE(pumpUntil([&] {
        companionWindow = FindWindowA("FLUTTER_RUNNER_WIN32_WINDOW", "Kavelo");
        return companionWindow != nullptr;
    }));

    // With the companion minimized, a click past the guard must restore its window within 5,000
    // ms.
    ShowWindow(companionWindow, SW_MINIMIZE);
    ASSERT_TRUE(pumpUntil([&] { return IsIconic(companionWindow) != 0; }));
    plugin->sim.pumpFor(2100);
    clickBall();
    EXPECT_TRUE(pumpUntil([&] { return !IsIconic(companionWindow); }, 5000));
    EXPECT_TRUE(plugin->sim.violations().empty());
}

} // namespace
