// Starting or raising the companion and the tool programs, and handing "run_tool"
// requests on to them once they run.
#include <windows.h>

#include <filesystem>
#include <memory>
#include <optional>
#include <system_error>

#include <nlohmann/json.hpp>

#include "companion_link/MessageParse.h"
#include "companion_link/WebsocketSvrManager.h"
#include "controller/HostState.h"
#include "controller/LaunchThread.h"
#include "controller/ProcessUtils.h"
#include "controller/TextUtils.h"
#include "controller/ToolRetry.h"
#include "controller/ToolRunnerText.h"
#include "controller/LogText.h"

namespace {

constexpr const char* kCompanionClientId = "kavelo_main";
constexpr const char* kCompanionExeName = "Kavelo.exe";
constexpr const char* kCompanionWindowClass = "FLUTTER_RUNNER_WIN32_WINDOW";
constexpr const char* kCompanionWindowTitle = "Kavelo";
constexpr const wchar_t* kCompanionPathVariable = L"Kavelo";

bool fileExists(const std::string& utf8Path) {
    return !resolveProgramFile(utf8Path).empty();
}

std::string fileNameOf(const std::string& utf8Path) {
    return std::filesystem::u8path(utf8Path).filename().u8string();
}

std::string environmentValue(const wchar_t* name) {
    // GetEnvironmentVariableW sees what SetEnvironmentVariable wrote; the CRT's copy may not.
    DWORD size = GetEnvironmentVariableW(name, nullptr, 0);
    if (size == 0)
        return std::string();
    std::wstring value(size, L'\0');
    DWORD length = GetEnvironmentVariableW(name, &value[0], size);
    if (length == 0 || length >= size)
        return std::string();
    int bytes =
        WideCharToMultiByte(CP_UTF8, 0, value.c_str(), int(length), nullptr, 0, nullptr, nullptr);
    std::string text(bytes > 0 ? bytes : 0, '\0');
    if (bytes > 0)
        WideCharToMultiByte(CP_UTF8, 0, value.c_str(), int(length), &text[0], bytes, nullptr,
                            nullptr);
    return text;
}

// Restores a window and brings it to the top. Another program's window may belong to a
// thread that is not answering; the asynchronous forms never wait for it.
void raiseWindow(HWND window) {
    if (kaveloIsIconic(window))
        ShowWindowAsync(window, SW_RESTORE);
    SetWindowPos(window, HWND_TOP, 0, 0, 0, 0,
                 SWP_NOSIZE | SWP_NOMOVE | SWP_SHOWWINDOW | SWP_ASYNCWINDOWPOS);
    SetForegroundWindow(window);
}

// The window a running tool is raised by: the companion's main window, or the window
// titled by the last "#"-separated part of "function". An empty title names no window.
HWND findToolWindow(const std::string& fileName, const nlohmann::json& data) {
    if (fileName == kCompanionExeName)
        return FindWindowA(kCompanionWindowClass, kCompanionWindowTitle);
    std::string title = toolWindowTitle(data.at("function").get<std::string>());
    if (title.empty())
        return nullptr;
    // The title is UTF-8: look it up in UTF-16 so titles outside the ANSI code page match.
    wchar_t* wideTitle = multiByteToWideAlloc(title.c_str(), CP_UTF8);
    HWND window = FindWindowW(nullptr, wideTitle);
    delete[] wideTitle;
    return window;
}

std::string appNotFoundReply(nlohmann::json request) {
    nlohmann::json from = request.contains("from") ? request["from"] : nlohmann::json();
    request["data"] = {{"code", -1}, {"msg", "app not found"}};
    request["action_type"] = "return";
    request["to"] = from;
    request["from"] = kCompanionClientId;
    return request.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace);
}

} // namespace

int32_t HostState::launchCompanion() {
    logLine("Kavelo");
    if (!started)
        return 0;
    std::string path = getCompanionAppPath();
    std::string fileName = fileNameOf(path);
    uint32_t processId = findProcessIdByName(fileName);
    if (processId != 0) {
        HWND window = FindWindowA(kCompanionWindowClass, kCompanionWindowTitle);
        companionWindow = window;
        if (window != nullptr)
            raiseWindow(window);
        logLine("[Kavelo]", quotedFileName(fileName), "is running pid:", processId);
    } else {
        // The companion may take seconds to become ready: its start is logged once it is.
        auto logStart = [fileName](HWND window) {
            logLine("[Kavelo]", "start ", quotedFileName(fileName),
                    " pid:", windowHandleText(window));
        };
        bool posted = postLaunch([path, logStart](const std::atomic<bool>& stopping) {
            HWND window = launchApp(path, "", &stopping);
            try {
                logStart(window);
            } catch (...) { // out of memory even for the line
            }
        });
        if (!posted) // too many launches waiting: this one failed to start
            logStart(nullptr);
    }
    return 0;
}

std::string HostState::getCompanionAppPath() {
    std::string path;
    std::string configText = readConfig();
    if (!configText.empty()) {
        nlohmann::json config = nlohmann::json::parse(configText, nullptr, true, false);
        if (!config.is_null()) {
            // A configuration that is not an object has no "app_info": the environment decides.
            auto appInfo = config.find("app_info");
            if (appInfo != config.end() && !appInfo->is_null()) {
                path = appInfo->at("app_path").get<std::string>();
                logLine("get app data from config:", path);
            }
        }
    }
    if (!fileExists(path)) {
        path = environmentValue(kCompanionPathVariable);
        logLine("get app data from env:", path);
    }
    return path;
}

namespace {

// Guarded by HostState::stateMutex, like the pending slot: a number for each new request,
// so an attempt that ends late can tell whether newer requests have come since, and how
// many attempts wait for, or run on, the launch thread.
uint64_t g_newestToolRequest = 0;
int32_t g_queuedAttempts = 0;

// Counts an attempt as queued for as long as its job exists, whether the job runs or
// shut-down drops it.
std::shared_ptr<void> queuedAttempt(HostState& state) {
    {
        std::lock_guard<std::mutex> lock(state.stateMutex);
        ++g_queuedAttempts;
    }
    return std::shared_ptr<void>(nullptr, [&state](void*) {
        std::lock_guard<std::mutex> lock(state.stateMutex);
        --g_queuedAttempts;
    });
}

// Where an attempt comes from: a new request or a retry, the count it found, and the
// newest request when it began.
struct Attempt {
    bool retry;
    int32_t attempts;
    uint64_t serial;
};

// Ends an attempt (stateMutex held): the slot keeps the request (`keep`) or is emptied, and
// the count becomes `count`. A new request's attempt takes the slot at count 0; a retry,
// or a call that found a count, only while the slot still holds this request at that
// count. A new request's attempt that newer requests overtook while it waited for the
// launch thread ends as it would have before them, and each of them then reset the count.
void endAttempt(HostState& state, const std::string& request, const Attempt& attempt, bool keep,
                int32_t count) {
    bool owns = (!attempt.retry && attempt.attempts == 0) ||
                (state.pendingToolRequest == request && state.toolAttempts == attempt.attempts);
    if (!owns)
        return;
    if (attempt.serial != g_newestToolRequest) {
        if (attempt.retry)
            return;
        count = 0;
    }
    if (keep) {
        state.pendingToolRequest = request;
        state.lastToolAttempt = std::chrono::steady_clock::now();
    } else {
        state.pendingToolRequest.clear();
    }
    state.toolAttempts = count;
}

// The request's checks that come before anything is done: a malformed request changes
// nothing. Returns its program path.
std::string checkedProgramPath(const nlohmann::json& message) {
    const nlohmann::json& data = message.at("data");
    data.at("process").get<std::string>();
    return data.at("windows_app_path").get<std::string>();
}

// One attempt at a "run_tool" request, whole. A first attempt (count 0) runs on the launch
// thread, since it may start a program and wait for it; other attempts start nothing and
// run on the caller's thread. The slot is only read and written in short sections under
// stateMutex, never across a launch or a send.
bool runToolAttempt(HostState& state, const std::string& request, nlohmann::json message,
                    const Attempt& attempt, const std::atomic<bool>* stopping) {
    const nlohmann::json& data = message.at("data");
    std::string programPath = checkedProgramPath(message);
    std::mutex& stateMutex = state.stateMutex;
    int32_t attempts = attempt.attempts;
    if (attempt.retry) {
        std::lock_guard<std::mutex> lock(stateMutex);
        // A newer request may have taken the slot, and reset the count, since the timer
        // copied this one out: then this retry is stale.
        if (state.pendingToolRequest != request || state.toolAttempts != attempts ||
            attempt.serial != g_newestToolRequest)
            return false;
    }

    // Resolved once: the file checked is the file started and the name looked for.
    programPath = resolveProgramFile(programPath);
    if (programPath.empty()) {
        programPath = resolveProgramFile(state.getCompanionAppPath());
        message["to"] = kCompanionClientId;
        if (programPath.empty()) {
            logLine("File does not exist");
            WebsocketSvrManager::sendMsg(kCompanionClientId, appNotFoundReply(message));
            // Answered once: a pending request whose programs have gone is dropped rather
            // than answered "app not found" again every second.
            if (attempts > 0) {
                std::lock_guard<std::mutex> lock(stateMutex);
                endAttempt(state, request, attempt, false, 0);
            }
            return false;
        }
    }

    std::string addressee = message.at("to").get<std::string>();
    std::string fileName = fileNameOf(programPath);
    uint32_t processId = findProcessIdByName(fileName);
    bool running = processId != 0;
    if (running) {
        if (attempts == 0) {
            HWND window = findToolWindow(fileName, data);
            if (window != nullptr)
                raiseWindow(window);
        }
        logLine(quotedFileName(fileName), "is running pid:", processId);
    } else if (attempts == 0) {
        HWND window = launchApp(programPath, "", stopping);
        logLine("start ", quotedFileName(fileName), " pid:", windowHandleText(window));
    }

    if (attempts > kLastToolAttemptCount) {
        std::lock_guard<std::mutex> lock(stateMutex);
        endAttempt(state, request, attempt, false, 0);
        return false;
    }
    bool delivered = running && WebsocketSvrManager::sendMsg(addressee, request);
    std::lock_guard<std::mutex> lock(stateMutex);
    endAttempt(state, request, attempt, !delivered, attempts + 1);
    return running;
}

// Hands a first attempt to the launch thread. Attempts there run one after another in the
// order of their requests.
void queueFirstAttempt(HostState& state, const std::string& request, nlohmann::json message,
                       const Attempt& attempt) {
    std::shared_ptr<void> queued = queuedAttempt(state);
    bool posted = postLaunch([&state, request, message = std::move(message), attempt,
                              queued](const std::atomic<bool>& stopping) {
        try {
            runToolAttempt(state, request, message, attempt, &stopping);
        } catch (...) {
            // As on the server thread: a request that fails here is dropped silently.
        }
    });
    if (!posted)
        logLine("launch queue full, dropped:run_tool");
}

} // namespace

bool HostState::runTool(const std::string& text, nlohmann::json message) {
    checkedProgramPath(message);
    Attempt attempt{false, 0, 0};
    {
        std::lock_guard<std::mutex> lock(stateMutex);
        attempt.attempts = toolAttempts;
        attempt.serial = ++g_newestToolRequest;
    }
    if (attempt.attempts != 0)
        return runToolAttempt(*this, text, std::move(message), attempt, nullptr);
    queueFirstAttempt(*this, text, std::move(message), attempt);
    return false;
}

bool HostState::runTool(const std::string& request) {
    if (request.empty())
        return false;
    return runTool(request, readWholeMessage(request).tree);
}

bool retryPendingToolRequest(HostState& state, const std::string& request, int32_t attempts) {
    if (request.empty())
        return false;
    // Read as every client message is: bounded, and let go when the server stops.
    nlohmann::json message = readWholeMessage(request).tree;
    Attempt attempt{true, attempts, 0};
    {
        std::lock_guard<std::mutex> lock(state.stateMutex);
        // Stale when a newer request has taken the slot since the timer copied it out. A
        // count of 0 (a newer request reset it and then found no program) makes this a first
        // attempt again, which may start the program: never beside one that may already.
        if (state.pendingToolRequest != request || state.toolAttempts != attempts ||
            (attempts == 0 && g_queuedAttempts > 0))
            return false;
        attempt.serial = g_newestToolRequest;
    }
    if (attempts != 0)
        return runToolAttempt(state, request, std::move(message), attempt, nullptr);
    queueFirstAttempt(state, request, std::move(message), attempt);
    return false;
}
