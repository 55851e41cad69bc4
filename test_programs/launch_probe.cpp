// The launch thread in a module of its own, which a test loads and unloads: a launch that
// does not stop at shut-down must keep the module that holds its code loaded, and a launch
// thread that is slow to end must not hold up whoever posts the next launch.
#include <windows.h>

#include <atomic>

#include "controller/LaunchThread.h"

// A launch that waits for `release` (at most a minute), whether or not it is told to stop
// (`heedStop` false), after setting `entered`.
extern "C" __declspec(dllexport) BOOL
    probePostLaunch(HANDLE entered, HANDLE release, BOOL heedStop) {
    return postLaunch([entered, release, heedStop](const std::atomic<bool>& stopping) {
               SetEvent(entered);
               for (int slice = 0; slice < 1200 && !(heedStop && stopping); ++slice)
                   if (WaitForSingleObject(release, 50) == WAIT_OBJECT_0)
                       return;
           }) == JobPost::Queued;
}

extern "C" __declspec(dllexport) void probeStopLaunches() {
    stopLaunches();
}

extern "C" __declspec(dllexport) BOOL probeLaunchesIdle(DWORD timeoutMs) {
    return waitForLaunchesIdle(timeoutMs);
}

extern "C" __declspec(dllexport) void probeStartLaunches() {
    startLaunches();
}

namespace {

// The launch thread whose end is held, and the events of the hold.
std::atomic<DWORD> g_heldThread{0};
HANDLE g_exitHeld = nullptr;
HANDLE g_exitRelease = nullptr;
HANDLE g_exitDone = nullptr;

} // namespace

// A launch whose thread, once it has nothing more to run, is slow to end, as when another
// library's thread-detach notification takes its time: the thread's exit waits in this
// module's notification for `release` (at most a minute), setting `held` when it begins to
// wait and `done` when it goes on.
extern "C" __declspec(dllexport) BOOL probePostSlowExit(HANDLE held, HANDLE release, HANDLE done) {
    g_exitHeld = held;
    g_exitRelease = release;
    g_exitDone = done;
    return postLaunch([](const std::atomic<bool>&) { g_heldThread = GetCurrentThreadId(); }) ==
           JobPost::Queued;
}

BOOL WINAPI DllMain(HINSTANCE, DWORD reason, LPVOID) {
    if (reason == DLL_THREAD_DETACH && g_heldThread != 0 && g_heldThread == GetCurrentThreadId()) {
        g_heldThread = 0;
        SetEvent(g_exitHeld);
        WaitForSingleObject(g_exitRelease, 60000);
        SetEvent(g_exitDone);
    }
    return TRUE;
}
