// Starting programs away from the server thread and Photoshop's main thread: a program
// may take seconds to become ready, and neither the link nor the host may wait for it.
// One thread runs the launches, one at a time, in the order they were posted; it ends
// when none is left and a new one starts with the next.
//
// The queue has no bound of its own: each poster bounds what it queues (the tool runner
// by count and bytes, the companion launcher to one waiting start), and decides so in its
// admission, which runs under the queue's lock.
#pragma once

#include <windows.h>

#include <atomic>
#include <functional>

// How long shut-down waits for the launch under way to notice it and end.
constexpr DWORD kLaunchStopWaitMs = 1000;

// A launch. It is given the flag that tells it to stop waiting; it must not throw.
using LaunchJob = std::function<void(const std::atomic<bool>& stopping)>;

// Decides whether a job is queued, and records what its queueing changes, in one step with
// the queueing itself: nothing runs the job before it has returned true, and nothing it
// recorded happens when it returns false. It runs under the queue's lock: it may take the
// poster's own lock, but must not post, stop or wait for launches.
using LaunchAdmission = std::function<bool()>;

enum class LaunchPost {
    Queued,
    Refused,  // the admission said no
    Stopped,  // shut-down has stopped launches
    NoThread, // no thread could be made to run it
};

enum class LaunchPlace {
    Last,  // after every waiting launch
    First, // before them: launches the user asked for do not wait behind what clients queued
};

// Queues a launch; the job is run only when this returns Queued. A job that is not run is
// destroyed outside the queue's lock, as is a job that has run.
LaunchPost postLaunch(LaunchJob job, const LaunchAdmission& admit = nullptr,
                      LaunchPlace place = LaunchPlace::Last);

// The log line of a launch that was not queued: what was dropped (`what`), and why.
void logDroppedLaunch(LaunchPost outcome, const char* what);

// Start-up: launches may be posted (the initial state).
void startLaunches();
// Shut-down: waiting launches are dropped and the one under way is told to stop waiting,
// then given kLaunchStopWaitMs to end. A thread still running after that keeps this
// module loaded for the rest of the process, since its code is here.
void stopLaunches();

// For tests and benchmarks: until no launch waits or runs, or the time runs out.
bool waitForLaunchesIdle(DWORD timeoutMs);
