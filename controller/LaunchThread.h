// Starting programs away from the server thread and Photoshop's main thread: a program
// may take seconds to become ready, and neither the link nor the host may wait for it.
// One thread runs the launches, one at a time, in the order they were posted; it ends
// when none is left and a new one starts with the next.
#pragma once

#include <windows.h>

#include <atomic>
#include <cstddef>
#include <functional>

// Launches that may wait for their turn; a client cannot pile up more.
constexpr size_t kMaxWaitingLaunches = 32;
// How long shut-down waits for the launch under way to notice it and end.
constexpr DWORD kLaunchStopWaitMs = 1000;

// Queues a launch. False, and the job is not run, while the queue is full or launches are
// stopped. The job is given the flag that tells it to stop waiting; it must not throw.
bool postLaunch(std::function<void(const std::atomic<bool>& stopping)> job);

// Start-up: launches may be posted (the initial state).
void startLaunches();
// Shut-down: waiting launches are dropped and the one under way is told to stop waiting,
// then given kLaunchStopWaitMs to end. A thread still running after that keeps this
// module loaded for the rest of the process, since its code is here.
void stopLaunches();

// For tests and benchmarks: until no launch waits or runs, or the time runs out.
bool waitForLaunchesIdle(DWORD timeoutMs);
