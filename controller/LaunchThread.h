// Starting programs away from the server thread and Photoshop's main thread: a program
// may take seconds to become ready, and neither the link nor the host may wait for it.
// One thread runs the launches, one at a time, in the order they were posted
// (JobThread.h); it ends when none is left and a new one starts with the next.
//
// The queue has no bound of its own: each poster bounds what it queues (the tool runner
// by count and bytes, the companion launcher to one waiting start), and decides so in its
// admission, which runs under the queue's lock.
#pragma once

#include <windows.h>

#include "controller/JobThread.h"

// How long shut-down waits for the launch under way to notice it and end.
constexpr DWORD kLaunchStopWaitMs = 1000;

// Queues a launch; the job is run only when this returns Queued. A job that is not run is
// destroyed outside the queue's lock, as is a job that has run. JobPlace::First puts it
// before the waiting launches, for launches the user asked for, which do not wait behind
// what clients queued.
JobPost postLaunch(ThreadJob job, const JobAdmission& admit = nullptr,
                   JobPlace place = JobPlace::Last);

// The log line of a launch that was not queued: what was dropped (`what`), and why.
void logDroppedLaunch(JobPost outcome, const char* what);

// Start-up: launches may be posted (the initial state).
void startLaunches();
// Shut-down: waiting launches are dropped and the one under way is told to stop waiting,
// then given kLaunchStopWaitMs to end. A thread still running after that keeps this
// module loaded for the rest of the process, since its code is here.
void stopLaunches();

// For tests and benchmarks: until no launch waits or runs, or the time runs out.
bool waitForLaunchesIdle(DWORD timeoutMs);
