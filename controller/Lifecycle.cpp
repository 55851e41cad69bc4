// Start-up and shut-down: the two fixed sequences that bring the plug-in's services up
// and take them down again.
#include <filesystem>

#include <nlohmann/json.hpp>

#include "companion_link/transport/WebsocketSvrManager.h"
#include "controller/BallState.h"
#include "controller/FloatBallWindow.h"
#include "controller/HostEventListener.h"
#include "controller/HostState.h"
#include "controller/LaunchThread.h"
#include "controller/ModulePin.h"
#include "controller/ProcessUtils.h"
#include "controller/TextUtils.h"
#include "controller/WorkQueue.h"
#include "host_sdk/ScriptRunner.h"
#include "host_sdk/SuiteHolder.h"
#include "controller/LogText.h"

namespace {

constexpr DescriptorEventID kAllEvents = FourCC("All ");
constexpr int32_t kCompanionPort = 6701;

std::string parentFolder(const std::string& utf8Path) {
    return std::filesystem::u8path(utf8Path).parent_path().u8string();
}

// Takes hostWindowProc out of the host window's chain. When another plug-in subclassed
// the window after us, putting the old procedure back would cut that subclass out, and
// leaving ours in would send the next message into unloaded code: then the module stays
// loaded for the rest of the process and hostWindowProc passes every message straight on.
void unhookHostWindow(HostState& state) {
    if (state.hostWindow == nullptr || state.prevHostWndProc == 0 || !IsWindow(state.hostWindow))
        return;
    auto ours = reinterpret_cast<LONG_PTR>(&hostWindowProc);
    if (GetWindowLongPtrW(state.hostWindow, GWLP_WNDPROC) == ours &&
        SetWindowLongPtrW(state.hostWindow, GWLP_WNDPROC, state.prevHostWndProc) != 0)
        return;
    state.subclassPassThrough = true;
    pinThisModule();
    logLine("host window subclassed by another: kept loaded");
}

// Runs one shut-down step; an exception is noted and the next step runs all the same.
template <class Step> void runShutdownStep(bool& failed, Step step) {
    try {
        step();
    } catch (...) {
        failed = true;
    }
}

} // namespace

int32_t HostState::startup() {
    int32_t status = 0;
    started = true;

    startLaunches();
    // Read on the ball's thread: the ball shows, or not, at the first tick after the read.
    startBallState(*this);

    // A second start-up within one load keeps the server and runner it already has.
    if (server == nullptr)
        server = new WebsocketSvrManager();
    if (scriptRunner == nullptr)
        scriptRunner = new ScriptRunner();
    std::string exePath = getHostExePath();
    {
        std::lock_guard<std::mutex> lock(stateMutex);
        lastToolAttempt = std::chrono::steady_clock::now();
        appPath = exePath;
    }
    hostId = stripWhitespace(parentFolder(exePath), true);

    if (server->port == 0) // not started yet
        server->start("127.0.0.1", kCompanionPort);

    logLine("appPath:", exePath, ",id: ", hostId);

    hostWindow = findProcessWindowByClass(GetCurrentProcessId(), "Photoshop");

    // Wide calls keep Photoshop's Unicode window Unicode. Never subclass our own subclass:
    // neither when it is on top nor when a shut-down left it in the chain, passing on.
    LONG_PTR current = GetWindowLongPtrW(hostWindow, GWLP_WNDPROC);
    bool chained = subclassPassThrough || current == reinterpret_cast<LONG_PTR>(&hostWindowProc);
    if (!chained)
        prevHostWndProc = current;
    hostTimer = SetTimer(hostWindow, kHostTimerId, kHostTimerPeriodMs, hostTimerProc);
    if (!chained)
        SetWindowLongPtrW(hostWindow, GWLP_WNDPROC, reinterpret_cast<LONG_PTR>(&hostWindowProc));
    subclassPassThrough = false;

    companionWindow = FindWindowA("FLUTTER_RUNNER_WIN32_WINDOW", "Kavelo");

    if (!notifierRegistered) {
        status =
            WidenStatus(sPSActionControl->AddNotify(pluginRef, kAllEvents, onHostEvent, nullptr));
        if (status == 0)
            notifierRegistered = true;
    }

    eventNames = {"notify", "modalStateChanged", "newDocument", "open"};
    return status;
}

// Every step runs even when an earlier one threw. The result is the notifier removal's
// status, or 'Parm' when any step threw.
int32_t HostState::shutdown() {
    int32_t status = 0;
    bool failed = false;

    runShutdownStep(failed, [&] {
        unhookHostWindow(*this);
        // The timer's procedure lives in this module: it must not outlive the plug-in.
        if (hostTimer != 0)
            KillTimer(hostWindow, hostTimer);
        hostTimer = 0;
    });
    // No ball switch from a change still under way reaches the ball deleted below.
    runShutdownStep(failed, [&] { stopBallState(); });
    // Quitting does not wait for programs that clients had started: only, briefly, for the
    // launch thread to let go of this module's code, as it waited for the ball's change.
    runShutdownStep(failed, [&] { stopLaunches(); });
    // The ball's window procedure and its GDI+ session live in this module: destroy the
    // window and shut GDI+ down before the host unloads it. A later start-up makes a new one.
    runShutdownStep(failed, [&] {
        FloatBallWindow* ball = floatBall;
        floatBall = nullptr;
        floatBallEnabled = false;
        delete ball;
    });
    runShutdownStep(failed, [&] {
        nlohmann::json close = {
            {"action_type", "ps_close"}, {"to", "ps_native"}, {"from", "kavelo_main"}};
        WebsocketSvrManager::sendMsg("kavelo_main", close.dump());
    });
    started = false;
    runShutdownStep(failed, [&] {
        if (server != nullptr) {
            WebsocketSvrManager* stopping = server;
            server = nullptr;
            stopping->stop();
            delete stopping;
        }
    });
    runShutdownStep(failed, [&] {
        delete scriptRunner;
        scriptRunner = nullptr;
    });
    runShutdownStep(failed, [&] {
        if (!notifierRegistered)
            return;
        status = WidenStatus(sPSActionControl->RemoveNotify(pluginRef, kAllEvents));
        // Gone from the host: a later start-up within this load registers it again.
        if (status == 0)
            notifierRegistered = false;
    });
    // Refused, or not even asked: the host still holds onHostEvent and calls it at its next
    // event, after it has unloaded us unless the module stays.
    if (notifierRegistered)
        runShutdownStep(failed, [&] {
            pinThisModule();
            logLine("event notifier not removed: kept loaded");
        });
    runShutdownStep(failed, [&] { ReleaseAllSuites(); });
    return failed ? int32_t(kParmError) : status;
}
