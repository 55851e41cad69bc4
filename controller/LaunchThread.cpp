/*
 * Wraps one process-wide JobThread for launches; each function forwards to it with the launch log
 * lines.
 */
#include "controller/LaunchThread.h"

#include <utility>

namespace {

// Never destroyed: a thread left running at unload must not find it gone.
JobThread& launches() {
    static JobThread* instance = new JobThread("launch still running at shut-down: kept loaded");
    return *instance;
}

} // namespace

JobPost postLaunch(ThreadJob job, const JobAdmission& admit, JobPlace place) {
    return launches().post(std::move(job), admit, place);
}

void logDroppedLaunch(JobPost outcome, const char* what) {
    // The three lines match Refused, Stopped and NoThread in that order.
    logDroppedJob(
        outcome,
        {"launch queue full, dropped:", "launches stopped, dropped:", "no launch thread, dropped:"},
        what);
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
