// Starting or raising the companion and the tool programs, and handing "run_tool"
// requests on to them once they run.
#include <windows.h>

#include <filesystem>
#include <optional>
#include <system_error>

#include <nlohmann/json.hpp>

#include "companion_link/MessageParse.h"
#include "companion_link/WebsocketSvrManager.h"
#include "controller/HostState.h"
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
    if (utf8Path.empty())
        return false;
    // Throws for anything but a missing file or folder, like the rest of the request.
    return std::filesystem::exists(std::filesystem::u8path(utf8Path));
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
        HWND window = launchApp(path, "");
        logLine("[Kavelo]", "start ", quotedFileName(fileName), " pid:", windowHandleText(window));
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

// One attempt at a "run_tool" request: on the server thread for a new request (the
// dispatcher has just reset the count), on the main thread for a retry of the pending one
// (`retryOf` holds the count the timer found with it). The pending slot is only read and
// written in short sections under stateMutex, never across a launch or a send; an attempt
// whose request was replaced meanwhile leaves the slot to the newer request.
bool runToolAttempt(HostState& state, const std::string& request, nlohmann::json message,
                    std::optional<int32_t> retryOf) {
    const nlohmann::json& data = message.at("data");
    data.at("process").get<std::string>();
    std::string programPath = data.at("windows_app_path").get<std::string>();

    std::mutex& stateMutex = state.stateMutex;
    std::string& pendingToolRequest = state.pendingToolRequest;
    int32_t& toolAttempts = state.toolAttempts;
    int32_t attempts = 0;
    {
        std::lock_guard<std::mutex> lock(stateMutex);
        // A newer request may have taken the slot, and reset the count, since the timer
        // copied this one out: then this retry is stale and must not count as a first
        // attempt (starting the program again and taking the slot back).
        if (retryOf && (pendingToolRequest != request || toolAttempts != *retryOf))
            return false;
        attempts = toolAttempts;
    }
    // A new request (count 0) takes the slot; a retry may only change it while the slot
    // still holds this request at the count it started from.
    auto ownsSlot = [&] {
        return (!retryOf && attempts == 0) ||
               (pendingToolRequest == request && toolAttempts == attempts);
    };

    if (!fileExists(programPath)) {
        programPath = state.getCompanionAppPath();
        message["to"] = kCompanionClientId;
        if (!fileExists(programPath)) {
            logLine("File does not exist");
            WebsocketSvrManager::sendMsg(kCompanionClientId, appNotFoundReply(message));
            // Answered once: a pending request whose programs have gone is dropped rather
            // than answered "app not found" again every second.
            if (attempts > 0) {
                std::lock_guard<std::mutex> lock(stateMutex);
                if (ownsSlot()) {
                    pendingToolRequest.clear();
                    toolAttempts = 0;
                }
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
        HWND window = launchApp(programPath, "");
        logLine("start ", quotedFileName(fileName), " pid:", windowHandleText(window));
    }

    if (attempts > kLastToolAttemptCount) {
        std::lock_guard<std::mutex> lock(stateMutex);
        if (ownsSlot()) {
            pendingToolRequest.clear();
            toolAttempts = 0;
        }
        return false;
    }

    bool delivered = running && WebsocketSvrManager::sendMsg(addressee, request);
    std::lock_guard<std::mutex> lock(stateMutex);
    if (ownsSlot()) {
        toolAttempts = attempts + 1;
        if (delivered) {
            pendingToolRequest.clear();
        } else {
            pendingToolRequest = request;
            state.lastToolAttempt = std::chrono::steady_clock::now();
        }
    }
    return running;
}

} // namespace

bool HostState::runTool(const std::string& text, nlohmann::json message) {
    return runToolAttempt(*this, text, std::move(message), std::nullopt);
}

bool HostState::runTool(const std::string& request) {
    if (request.empty())
        return false;
    return runToolAttempt(*this, request, readWholeMessage(request).tree, std::nullopt);
}

bool retryPendingToolRequest(HostState& state, const std::string& request, int32_t attempts) {
    if (request.empty())
        return false;
    // Read as every client message is: bounded, and let go when the server stops.
    return runToolAttempt(state, request, readWholeMessage(request).tree, attempts);
}
