#include "controller/WorkQueue.h"

#include "controller/HostState.h"

void HostState::postToMainThread(std::string action, std::string payload) {
    std::lock_guard<std::mutex> lock(queueMutex);
    workQueue.push_back(WorkItem{std::move(action), std::move(payload)});
}

void HostState::doWork() {
    if (!started)
        return;
    std::lock_guard<std::mutex> lock(queueMutex);
    if (!workQueue.empty())
        workQueue.pop_front();
}

bool HostState::setFloatBall(bool enabled, std::string) {
    floatBallEnabled = enabled;
    return true;
}

void CALLBACK hostTimerProc(HWND, UINT, UINT_PTR, DWORD) { HostState::instance()->doWork(); }

LRESULT CALLBACK hostWindowProc(HWND window, UINT message, WPARAM wParam, LPARAM lParam) {
    return CallWindowProcW(reinterpret_cast<WNDPROC>(HostState::instance()->prevHostWndProc),
                           window, message, wParam, lParam);
}
