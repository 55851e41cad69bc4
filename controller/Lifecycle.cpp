// Start-up and shut-down: the two fixed sequences that bring the plug-in's services up
// and take them down again.
#include <filesystem>
#include <iostream>

#include <nlohmann/json.hpp>

#include "companion_link/WebsocketSvrManager.h"
#include "controller/FloatBallWindow.h"
#include "controller/HostEventListener.h"
#include "controller/HostState.h"
#include "controller/ProcessUtils.h"
#include "controller/TextUtils.h"
#include "controller/WorkQueue.h"
#include "host_sdk/ScriptRunner.h"
#include "host_sdk/SuiteHolder.h"

namespace {

constexpr DescriptorEventID kAllEvents = FourCC("All ");
constexpr int32_t kCompanionPort = 6701;

nlohmann::json floatBallStateFromConfig(const std::string& configText) {
    nlohmann::json state = {{"stat", true}, {"temp_path", ""}};
    if (configText.empty())
        return state;
    nlohmann::json config = nlohmann::json::parse(configText, nullptr, true, false);
    if (config.is_null())
        return state;
    if (!config.is_object())
        throw nlohmann::json::type_error::create(305, "configuration is not an object", &config);
    auto floatInfo = config.find("float_info");
    if (floatInfo != config.end() && !floatInfo->is_null())
        state = *floatInfo;
    return state;
}

// A file that exists but cannot be read now (another program holds it without read
// sharing) must not keep the plug-in from starting: it starts with the default ball. The
// read-modify-write of every later change still refuses to write over it.
std::string readConfigForStartup(HostState& state) {
    try {
        return state.readConfig();
    } catch (const std::exception& error) {
        std::cout << "read config error: " << error.what() << ", starting with the defaults"
                  << std::endl;
        return std::string();
    }
}

std::string parentFolder(const std::string& utf8Path) {
    return std::filesystem::u8path(utf8Path).parent_path().u8string();
}

// The status a failed shut-down step reports: a host code, or 'Parm' for anything else.
template <class Step> void runShutdownStep(int32_t& firstFailure, Step step) {
    int32_t status = 0;
    try {
        status = step();
    } catch (uint32_t code) {
        status = int32_t(code);
    } catch (...) {
        status = int32_t(kParmError);
    }
    if (firstFailure == 0)
        firstFailure = status;
}

} // namespace

int32_t HostState::startup() {
    int32_t status = 0;
    started = true;
    g_hostCallsClosed = false;

    nlohmann::json floatState = floatBallStateFromConfig(readConfigForStartup(*this));
    postToMainThread("update_float_stat", floatState.dump());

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

    std::cout << "appPath:" << exePath << ",id: " << hostId << std::endl;

    hostWindow = findProcessWindowByClass(GetCurrentProcessId(), "Photoshop");

    // Wide calls keep Photoshop's Unicode window Unicode; never subclass our own subclass.
    LONG_PTR current = GetWindowLongPtrW(hostWindow, GWLP_WNDPROC);
    if (current != reinterpret_cast<LONG_PTR>(&hostWindowProc))
        prevHostWndProc = current;
    hostTimer = SetTimer(hostWindow, kHostTimerId, kHostTimerPeriodMs, hostTimerProc);
    if (current != reinterpret_cast<LONG_PTR>(&hostWindowProc))
        SetWindowLongPtrW(hostWindow, GWLP_WNDPROC, reinterpret_cast<LONG_PTR>(&hostWindowProc));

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

// Every step runs even when an earlier one failed; the first failure is returned.
int32_t HostState::shutdown() {
    int32_t firstFailure = 0;

    runShutdownStep(firstFailure, [&] {
        if (hostWindow != nullptr && prevHostWndProc != 0 &&
            GetWindowLongPtrW(hostWindow, GWLP_WNDPROC) ==
                reinterpret_cast<LONG_PTR>(&hostWindowProc))
            SetWindowLongPtrW(hostWindow, GWLP_WNDPROC, prevHostWndProc);
        // The timer's procedure lives in this module: it must not outlive the plug-in.
        if (hostTimer != 0)
            KillTimer(hostWindow, hostTimer);
        hostTimer = 0;
        return 0;
    });
    // The ball's window procedure and its GDI+ session live in this module: destroy the
    // window and shut GDI+ down before the host unloads it. A later start-up makes a new one.
    runShutdownStep(firstFailure, [&] {
        FloatBallWindow* ball = floatBall;
        floatBall = nullptr;
        floatBallEnabled = false;
        delete ball;
        return 0;
    });
    runShutdownStep(firstFailure, [&] {
        nlohmann::json close = {
            {"action_type", "ps_close"}, {"to", "ps_native"}, {"from", "kavelo_main"}};
        WebsocketSvrManager::sendMsg("kavelo_main", close.dump());
        return 0;
    });
    started = false;
    runShutdownStep(firstFailure, [&] {
        if (server != nullptr) {
            WebsocketSvrManager* stopping = server;
            server = nullptr;
            stopping->stop();
            delete stopping;
        }
        return 0;
    });
    runShutdownStep(firstFailure, [&] {
        delete scriptRunner;
        scriptRunner = nullptr;
        return 0;
    });
    runShutdownStep(firstFailure, [&] {
        if (!notifierRegistered)
            return 0;
        return WidenStatus(sPSActionControl->RemoveNotify(pluginRef, kAllEvents));
    });
    runShutdownStep(firstFailure, [&] {
        ReleaseAllSuites();
        return 0;
    });
    g_hostCallsClosed = true;
    return firstFailure;
}
