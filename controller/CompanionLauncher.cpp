#include "controller/CompanionLauncher.h"

#include <atomic>
#include <filesystem>
#include <memory>
#include <optional>

#include <nlohmann/json.hpp>

#include "controller/ConfigStore.h"
#include "controller/Environment.h"
#include "controller/HostState.h"
#include "controller/LaunchThread.h"
#include "controller/LogText.h"
#include "controller/ProcessUtils.h"
#include "controller/TextUtils.h"
#include "controller/ToolRunnerText.h"

namespace {

constexpr const char* kCompanionWindowClass = "FLUTTER_RUNNER_WIN32_WINDOW";
constexpr const char* kCompanionWindowTitle = "Kavelo";

// A start or raise of the companion queued and not yet begun. Another one asked for
// meanwhile joins it: it will find the companion as it is by then, so a client that keeps
// asking holds at most one place in the launch queue.
std::atomic<bool> g_companionStartWaiting{false};

// The waiting mark of one queued start: taken when it is admitted, given back when it
// begins or is dropped unbegun.
class WaitingStart {
  public:
    bool admit() {
        admitted_ = !g_companionStartWaiting.exchange(true);
        return admitted_;
    }
    void begin() { leave(); }
    ~WaitingStart() { leave(); }

  private:
    void leave() {
        if (admitted_)
            g_companionStartWaiting = false;
        admitted_ = false;
    }
    bool admitted_ = false;
};

// The file name the companion runs under: that of the file the path resolves to, or of the
// path itself when it names none.
std::string companionFileName(const std::string& path) {
    std::string resolved;
    try {
        resolved = resolveProgramFile(path);
    } catch (const std::exception&) { // it cannot be looked at: the path as written
    }
    return std::filesystem::u8path(resolved.empty() ? path : resolved).filename().u8string();
}

// Decided here, when its turn comes, rather than when it was asked for: a start queued
// behind another start of the companion finds it running.
void startOrRaiseCompanion(HostState& state, const std::string& path,
                           const std::atomic<bool>& stopping) {
    std::string fileName = companionFileName(path);
    uint32_t processId = findProcessIdByName(fileName);
    if (processId != 0) {
        HWND window = findCompanionWindow();
        state.companionWindow = window;
        if (window != nullptr)
            raiseWindow(window);
        logLine("[Kavelo]", quotedFileName(fileName), "is running pid:", processId);
        return;
    }
    std::string refusal;
    HWND window = launchApp(path, "", &stopping, &refusal);
    logLine("[Kavelo]", launchLogLine(fileName, window, refusal));
}

} // namespace

HWND findCompanionWindow() {
    return FindWindowA(kCompanionWindowClass, kCompanionWindowTitle);
}

std::string companionPathFromEnvironment() {
    std::string path = wideToUtf8(environmentVariable(L"Kavelo").c_str());
    logLine("get app data from env:", escapeControlBytes(path));
    return path;
}

// The path is read here, on the caller's thread: a configuration that cannot be read throws
// to the caller, which handles it as any error of its own. Whether the companion runs is
// decided on the launch thread, when the start or raise is carried out. On Photoshop's main
// thread, which never reads the file, the path is read on the launch thread instead, so a
// click on the ball still starts the companion. Asked for by the user or by a
// client, it never waits behind the tool launches that clients queued, and is never
// refused for them.
int32_t HostState::launchCompanion() {
    logLine("Kavelo");
    if (!started)
        return 0;
    std::optional<std::string> path;
    try {
        path = getCompanionAppPath();
    } catch (const ConfigFileNotOnThisThread&) { // read on the launch thread instead
    }
    auto waiting = std::make_shared<WaitingStart>();
    JobPost posted = postLaunch(
        [this, path, waiting](const std::atomic<bool>& stopping) {
            waiting->begin();
            try {
                startOrRaiseCompanion(*this, path ? *path : getCompanionAppPath(), stopping);
            } catch (const std::exception& error) {
                logLine("[Kavelo]", "not started: ", error.what());
            } catch (...) { // out of memory even for the line
            }
        },
        [&waiting] { return waiting->admit(); }, JobPlace::First);
    if (posted == JobPost::Refused)
        logLine("[Kavelo]", "start or raise already waiting");
    else
        logDroppedLaunch(posted, "kavelo");
    return 0;
}

std::string HostState::getCompanionAppPath() {
    std::string path;
    std::string configText = readConfig();
    if (!configText.empty()) {
        nlohmann::json config = parseConfigText(configText);
        if (!config.is_null()) {
            // A configuration that is not an object has no "app_info": the environment decides.
            auto appInfo = config.find("app_info");
            if (appInfo != config.end() && !appInfo->is_null()) {
                path = appInfo->at("app_path").get<std::string>();
                logLine("get app data from config:", escapeControlBytes(path));
            }
        }
    }
    if (resolveProgramFile(path).empty())
        path = companionPathFromEnvironment();
    return path;
}
