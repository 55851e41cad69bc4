#include "controller/LaunchThread.h"

#include <utility>

#include "controller/LogText.h"

namespace {

// Never destroyed: a thread left running at unload must not find it gone.
JobThread& launches() {
    static JobThread* instance = new JobThread("launch still running at shut-down: kept loaded");
    return *instance;
}

} // namespace

LaunchPost postLaunch(LaunchJob job, const LaunchAdmission& admit, LaunchPlace place) {
    return launches().post(std::move(job), admit, place);
}

void logDroppedLaunch(LaunchPost outcome, const char* what) {
    switch (outcome) {
    case LaunchPost::Queued:
        return;
    case LaunchPost::Refused:
        logLine("launch queue full, dropped:", what);
        return;
    case LaunchPost::Stopped:
        logLine("launches stopped, dropped:", what);
        return;
    case LaunchPost::NoThread:
        logLine("no launch thread, dropped:", what);
        return;
    }
}

void startLaunches() {
    launches().start();
}

void stopLaunches() {
    launches().stop(kLaunchStopWaitMs);
}

bool waitForLaunchesIdle(DWORD timeoutMs) {
    return launches().waitIdle(timeoutMs);
}
