// The plug-in's one global record: what it remembers while Photoshop runs, and the
// operations that act on it. Created on first use, never destroyed.
#pragma once

#include <windows.h>

#include <atomic>
#include <chrono>
#include <cstdint>
#include <deque>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include <nlohmann/json_fwd.hpp>

#include "controller/WorkItem.h"
#include "host_api/HostTypes.h"

class WebsocketSvrManager;
class ScriptRunner;
struct ParsedMessage;
class FloatBallWindow;

constexpr UINT_PTR kHostTimerId = 111801801;
constexpr UINT kHostTimerPeriodMs = 100;

class HostState {
  public:
    static HostState* instance();

    int32_t startup();
    int32_t shutdown();
    void clearOneShotFlag();

    // Main-thread work queue and timer work. A ball change ("update_float_stat") takes the
    // place of one that still waits in the queue: only the newest state is applied.
    void postToMainThread(std::string action, std::string payload);
    void postToMainThread(WorkItem item);
    // As postToMainThread, for work a client asks for: refused (false) while the queue
    // already holds 1000 items, or would hold more than 64,000,000 bytes with this one.
    bool postClientWork(std::string action, std::string payload);
    void doWork();
    bool setFloatBall(bool enabled, std::string imagePath);

    // Configuration file shared with the companion.
    std::string readConfig();
    void writeConfig(std::string text);

    // Requests from clients, answered on the server thread: from the message's one read
    // (readMessage, with "data" built), or from its text, read here the same way.
    std::string handleRequest(ParsedMessage message, const std::string& text);
    std::string handleRequest(std::string request);

    bool isListedEvent(const std::string& name);

    // Companion and tool programs. Starting or raising them, and handing a "run_tool" on,
    // happen on the launch thread: these queue the work and return.
    int32_t launchCompanion();
    std::string getCompanionAppPath();
    // A new "run_tool" request: `message` is the request as read from `text`, whole; the
    // text alone is read the way the server reads a client's message. Taking it in resets
    // the attempt count. Always false: the attempt has not run yet.
    bool runTool(const std::string& text, const nlohmann::json& message);
    bool runTool(const std::string& request);

    // Thread-safe copies of the text fields both threads use.
    std::string getHostVersion();
    void setHostVersion(std::string version);
    std::string getAppPath();

    HWND hostWindow = nullptr;
    LONG_PTR prevHostWndProc = 0;
    // Written on both threads (start-up, the launcher, the stay-on-top switch).
    std::atomic<HWND> companionWindow{nullptr};
    const SPBasicSuite* basicSuite = nullptr;
    SPPluginRef pluginRef = nullptr;
    std::vector<std::string> eventNames;
    std::string appPath = "default"; // guarded by stateMutex
    std::string hostId = "ps";
    WebsocketSvrManager* server = nullptr;
    ScriptRunner* scriptRunner = nullptr;
    std::atomic<bool> started{false};
    // The pending "run_tool" request, its attempts and their time: guarded by stateMutex.
    // The text is shared with the attempt that reads it, never copied (it may be tens of MB).
    std::shared_ptr<const std::string> pendingToolRequest;
    std::chrono::steady_clock::time_point lastToolAttempt{};
    int32_t toolAttempts = 0;
    std::mutex queueMutex;
    std::string hostVersion; // guarded by stateMutex
    bool selectionSelected = false;
    bool layerSelected = false;
    std::atomic<bool> autoTopmost{false};
    bool notifierRegistered = false;
    std::deque<WorkItem> workQueue;
    WorkItem currentWork;
    bool oneShotFlag = true;
    int32_t tickCount = 0;
    bool floatBallEnabled = false;
    FloatBallWindow* floatBall = nullptr;

    // Small lock for the text fields and the pending tool request shared by the server
    // thread and the main thread; never held across a host call, a launch or a send.
    std::mutex stateMutex;
    // What SetTimer returned: the timer is killed at shut-down so nothing of the plug-in
    // fires after the host unloads it.
    UINT_PTR hostTimer = 0;
    // Set when shut-down found another subclass above hostWindowProc, so it could not be
    // unhooked: the module is then kept loaded and hostWindowProc passes every message
    // straight on. Main thread only.
    bool subclassPassThrough = false;

  private:
    HostState() = default;
};

extern HostState* g_hostState;
