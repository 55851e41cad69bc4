// The timer's retry of the pending "run_tool" request.
#pragma once

#include <chrono>
#include <cstdint>
#include <string>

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

// One more attempt at the pending request, as the timer copied it out with its attempt
// count. Does nothing, and returns false, when a newer request has taken the slot since.
bool retryPendingToolRequest(HostState& state, const std::string& request, int32_t attempts);
