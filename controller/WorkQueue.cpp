#include "controller/WorkQueue.h"

#include <filesystem>
#include <memory>

#include <nlohmann/json.hpp>

#include "controller/CompanionLauncher.h"
#include "controller/ConfigStore.h"
#include "controller/FloatBallWindow.h"
#include "controller/HostEventListener.h"
#include "controller/HostState.h"
#include "controller/ProcessUtils.h"
#include "controller/TextUtils.h"
#include "controller/ToolRetry.h"
#include "host_sdk/ScriptRunner.h"
#include "host_sdk/SuiteHolder.h"
#include "controller/LogText.h"

namespace {

constexpr int32_t kFloatBallSize = 74;

// Runs one duty of a tick; a failure is reported and the tick goes on, so nothing is
// thrown into Photoshop's message loop.
template <class Duty> bool runContained(Duty duty) {
    try {
        duty();
        return true;
    } catch (...) {
        try {
            logLine("do work error");
        } catch (...) { // out of memory even for the line
        }
        return false;
    }
}

std::string versionText(uint32_t value) {
    return std::to_string(value >> 16) + "." + std::to_string((value >> 8) & 0xFF) + "." +
           std::to_string(value & 0xFF);
}

void readHostVersion(HostState& state) {
    intptr_t simple = 0;
    OSErr status = sPSProperty->GetProperty(FourCC("8BIM"), FourCC("vers"), 0, &simple, nullptr);
    state.setHostVersion(status == 0 ? versionText(uint32_t(simple)) : std::string());
}

std::string folderOf(const std::string& path) {
    size_t slash = path.find_last_of("\\/");
    return slash == std::string::npos ? std::string() : path.substr(0, slash + 1);
}

std::filesystem::path floatBallImageCopy() {
    wchar_t buffer[MAX_PATH + 1] = {0};
    DWORD length = GetTempPathW(MAX_PATH + 1, buffer);
    return std::filesystem::path(std::wstring(buffer, length) + L"floating_kavelo.png");
}

// A state that start-up assumed because it could not read the configuration finds the
// companion as with no configuration, through the environment, so the default ball shows
// all the same; any other state fails with the configuration.
std::string companionPathForBall(HostState& state, bool stateFromTheFile) {
    try {
        return state.getCompanionAppPath();
    } catch (const std::exception&) {
        if (stateFromTheFile)
            throw;
    }
    return companionPathFromEnvironment();
}

void updateFloatStat(HostState& state, const std::string& payload, bool store) {
    nlohmann::json floatInfo = nlohmann::json::parse(payload, nullptr, true, false);
    bool enabled = floatInfo.at("stat").get<bool>();
    // A state to be stored switches the ball only when the configuration can take it: with
    // any file that cannot, the ball stays as it was.
    if (store)
        checkConfigTakesKeys();
    std::string source = folderOf(companionPathForBall(state, store)) +
                         "data\\flutter_assets\\assets\\env\\floating.png";
    std::filesystem::path copy = floatBallImageCopy();
    if (!std::filesystem::exists(copy))
        std::filesystem::copy_file(std::filesystem::u8path(source), copy);
    state.setFloatBall(enabled, copy.u8string());
    if (store)
        setConfigKey("float_info", floatInfo);
}

void runWorkItem(HostState& state, const WorkItem& item) {
    if (item.action == "jsx") {
        if (state.scriptRunner != nullptr)
            state.scriptRunner->Run(item.payload);
    } else if (item.action == "kavelo") {
        state.launchCompanion();
    } else if (item.action == "update_float_stat") {
        updateFloatStat(state, item.payload, item.storeFloatInfo);
    }
}

// What clients may leave waiting for the main thread, which runs one item a tick (ten a
// second): a client that sends faster would otherwise grow the queue, and the time it takes
// to empty, without end. 1000 items are 100 s of ticks.
constexpr size_t kMaxClientWorkItems = 1000;
constexpr size_t kMaxClientWorkBytes = 64 * 1000 * 1000;

size_t workItemBytes(const WorkItem& item) {
    return item.action.size() + item.payload.size();
}

} // namespace

void HostState::postToMainThread(std::string action, std::string payload) {
    postToMainThread(WorkItem{std::move(action), std::move(payload)});
}

void HostState::postToMainThread(WorkItem item) {
    std::lock_guard<std::mutex> lock(queueMutex);
    workQueue.push_back(std::move(item));
}

bool HostState::postClientWork(std::string action, std::string payload) {
    WorkItem item{std::move(action), std::move(payload)};
    std::lock_guard<std::mutex> lock(queueMutex);
    if (workQueue.size() >= kMaxClientWorkItems)
        return false;
    size_t bytes = workItemBytes(item);
    for (const WorkItem& queuedItem : workQueue)
        bytes += workItemBytes(queuedItem);
    if (bytes > kMaxClientWorkBytes)
        return false;
    workQueue.push_back(std::move(item));
    return true;
}

void HostState::doWork() {
    if (!started)
        return;
    MainThreadConfigReads mainThread;
    ++tickCount;

    if (tickCount == 1 && !runContained([&] { readHostVersion(*this); }))
        setHostVersion(std::string());

    runContained([&] {
        if (floatBallEnabled && floatBall != nullptr)
            floatBall->setVisible(kaveloIsIconic(hostWindow) == 0);
    });

    runContained([&] { retryPendingToolWhenDue(*this); });

    {
        std::lock_guard<std::mutex> lock(queueMutex);
        currentWork = WorkItem{};
        if (!workQueue.empty()) {
            currentWork = workQueue.front();
            workQueue.pop_front();
        }
    }
    if (currentWork.action.empty())
        return;
    runContained([&] { runWorkItem(*this, currentWork); });
}

bool HostState::setFloatBall(bool enabled, std::string imagePath) {
    floatBallEnabled = enabled;
    if (enabled) {
        if (floatBall == nullptr) {
            std::unique_ptr<wchar_t[]> widePath(multiByteToWideAlloc(imagePath.c_str(), CP_UTF8));
            floatBall =
                createFloatBallWindow(hostWindow, widePath.get(), kFloatBallSize, kFloatBallSize);
        }
    } else if (floatBall != nullptr) {
        floatBall->setVisible(false);
    }
    return true;
}

void CALLBACK hostTimerProc(HWND, UINT, UINT_PTR, DWORD) {
    runContained([] { HostState::instance()->doWork(); });
}

LRESULT CALLBACK hostWindowProc(HWND window, UINT message, WPARAM wParam, LPARAM lParam) {
    HostState* state = HostState::instance();
    auto previous = reinterpret_cast<WNDPROC>(state->prevHostWndProc);
    if (state->subclassPassThrough) {
        // Shut down but still in the chain below another subclass: nothing of ours runs.
    } else if (message == WM_SHOWWINDOW) {
        state->tickCount = 0;
    } else if (message == WM_ACTIVATEAPP) {
        bool gained = wParam != 0;
        try {
            if (gained)
                sendActiveStat("focus", "获得焦点");
            else
                sendActiveStat("defocus", "失去焦点");
        } catch (...) {
            // A notification that cannot be sent is lost; the message still goes on.
        }
        if (!gained)
            return 0;
    }
    if (previous == nullptr)
        return DefWindowProcW(window, message, wParam, lParam);
    return CallWindowProcW(previous, window, message, wParam, lParam);
}
