// The timer's retry of the pending "run_tool" request.
#pragma once

#include <chrono>
#include <cstdint>

class HostState;

// Attempts per "run_tool" request: the count runs 1 to 11; a call that finds more than
// this gives the request up.
constexpr int32_t kLastToolAttemptCount = 10;

// Retries come at the first timer tick at least this long after the last attempt.
constexpr std::chrono::milliseconds kToolRetryInterval{1000};

inline bool toolRetryDue(std::chrono::steady_clock::time_point lastAttempt,
                         std::chrono::steady_clock::time_point now) {
    return now - lastAttempt >= kToolRetryInterval;
}

// What the timer does at every tick: when a retry is due, queues one more attempt at the
// pending request for the launch thread, which reads, starts and sends there. Due means a
// request is pending, at least kToolRetryInterval has passed since the last attempt ended,
// no retry is queued yet and no newer request waits for its first attempt; the retry checks
// again when its turn comes, since attempts queued before it may have run meanwhile. Costs
// the main thread a lock and a queue append, whatever the request holds.
void retryPendingToolWhenDue(HostState& state);
