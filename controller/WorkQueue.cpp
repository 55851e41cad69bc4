#include "controller/WorkQueue.h"

#include <algorithm>
#include <memory>
#include <optional>

#include "controller/BallState.h"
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
constexpr const char* kBallChange = "update_float_stat";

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

void runWorkItem(HostState& state, const WorkItem& item) {
    if (item.action == "jsx") {
        if (state.scriptRunner != nullptr)
            state.scriptRunner->Run(item.payload);
    } else if (item.action == "kavelo") {
        state.launchCompanion();
    } else if (item.action == kBallChange) {
        postBallChange(state, item);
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

// The ball change that waits in the queue, if any (there is one at most), when `item` is a
// ball change: a newer one takes its place, since only the newest state counts, so a burst
// of them holds the items behind it for one tick, not one tick each.
std::deque<WorkItem>::iterator ballChangeReplacedBy(std::deque<WorkItem>& queue,
                                                    const WorkItem& item) {
    if (item.action != kBallChange)
        return queue.end();
    return std::find_if(queue.begin(), queue.end(),
                        [](const WorkItem& queued) { return queued.action == kBallChange; });
}

} // namespace

void HostState::postToMainThread(std::string action, std::string payload) {
    postToMainThread(WorkItem{std::move(action), std::move(payload)});
}

void HostState::postToMainThread(WorkItem item) {
    std::lock_guard<std::mutex> lock(queueMutex);
    auto replaced = ballChangeReplacedBy(workQueue, item);
    if (replaced != workQueue.end())
        *replaced = std::move(item);
    else
        workQueue.push_back(std::move(item));
}

bool HostState::postClientWork(std::string action, std::string payload) {
    WorkItem item{std::move(action), std::move(payload)};
    std::lock_guard<std::mutex> lock(queueMutex);
    auto replaced = ballChangeReplacedBy(workQueue, item);
    if (replaced == workQueue.end() && workQueue.size() >= kMaxClientWorkItems)
        return false;
    size_t bytes = workItemBytes(item);
    for (auto queued = workQueue.begin(); queued != workQueue.end(); ++queued)
        if (queued != replaced)
            bytes += workItemBytes(*queued);
    if (bytes > kMaxClientWorkBytes)
        return false;
    if (replaced != workQueue.end())
        *replaced = std::move(item);
    else
        workQueue.push_back(std::move(item));
    return true;
}

void HostState::doWork() {
    if (!started)
        return;
    ConfigFileOffLimits mainThread;
    ++tickCount;

    if (tickCount == 1 && !runContained([&] { readHostVersion(*this); }))
        setHostVersion(std::string());

    // A switch decided on the ball's thread since the last tick.
    runContained([&] {
        if (std::optional<BallSwitch> decided = takeBallSwitch())
            setFloatBall(decided->enabled, std::move(decided->imagePath));
    });

    runContained([&] {
        if (floatBallEnabled && floatBall != nullptr)
            floatBall->setVisible(kaveloIsIconic(hostWindow) == 0);
    });

    runContained([&] { retryPendingToolWhenDue(*this); });

    // The ball change waits while the one before it waits for the ball's thread; the items
    // behind it need not.
    const bool ballChangeRoom = ballChangeHasRoom();
    {
        std::lock_guard<std::mutex> lock(queueMutex);
        currentWork = WorkItem{};
        auto next = std::find_if(workQueue.begin(), workQueue.end(), [&](const WorkItem& item) {
            return ballChangeRoom || item.action != kBallChange;
        });
        if (next != workQueue.end()) {
            currentWork = std::move(*next);
            workQueue.erase(next);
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
