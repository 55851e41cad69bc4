// The timer's retry of the pending "run_tool" request.
#pragma once

#include <cstdint>
#include <string>

class HostState;

// One more attempt at the pending request, as the timer copied it out with its attempt
// count. Does nothing, and returns false, when a newer request has taken the slot since.
bool retryPendingToolRequest(HostState& state, const std::string& request, int32_t attempts);
