// The timer's retry of the pending "run_tool" request.
#pragma once

#include <cstdint>
#include <string>

class HostState;

// Attempts per "run_tool" request: the count runs 1 to 11; a call that finds more than
// this gives the request up.
constexpr int32_t kLastToolAttemptCount = 10;

// One more attempt at the pending request, as the timer copied it out with its attempt
// count. Does nothing, and returns false, when a newer request has taken the slot since.
bool retryPendingToolRequest(HostState& state, const std::string& request, int32_t attempts);
