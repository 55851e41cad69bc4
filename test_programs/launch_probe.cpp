// The launch thread in a module of its own, which a test loads and unloads: a launch that
// does not stop at shut-down must keep the module that holds its code loaded.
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
           }) == LaunchPost::Queued;
}

extern "C" __declspec(dllexport) void probeStopLaunches() {
    stopLaunches();
}

extern "C" __declspec(dllexport) BOOL probeLaunchesIdle(DWORD timeoutMs) {
    return waitForLaunchesIdle(timeoutMs);
}
