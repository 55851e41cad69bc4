// The "run_tool" request waiting for its client, and its attempt count, as tests read and
// set them; and the timer's retry of it, made due at once.
#pragma once

#include <chrono>
#include <cstdint>
#include <memory>
#include <mutex>
#include <ostream>
#include <string>

#include "controller/HostState.h"
#include "controller/LaunchThread.h"
#include "controller/ToolRetry.h"

namespace testsupport {

struct PendingSlot {
    std::string request;
    int32_t attempts = 0;

    bool operator==(const PendingSlot& other) const {
        return request == other.request && attempts == other.attempts;
    }
    friend std::ostream& operator<<(std::ostream& out, const PendingSlot& slot) {
        return out << '"' << slot.request.substr(0, 200) << "\" at " << slot.attempts;
    }
};

inline PendingSlot pendingToolSlot() {
    HostState* state = HostState::instance();
    std::lock_guard<std::mutex> lock(state->stateMutex);
    return {state->pendingToolRequest ? *state->pendingToolRequest : std::string(),
            state->toolAttempts};
}

inline void setPendingToolSlot(const std::string& request, int32_t attempts) {
    HostState* state = HostState::instance();
    std::lock_guard<std::mutex> lock(state->stateMutex);
    state->pendingToolRequest =
        request.empty() ? nullptr : std::make_shared<const std::string>(request);
    state->toolAttempts = attempts;
}

// As if the last attempt had ended two seconds ago.
inline void makeToolRetryDue() {
    HostState* state = HostState::instance();
    std::lock_guard<std::mutex> lock(state->stateMutex);
    state->lastToolAttempt = std::chrono::steady_clock::now() - std::chrono::seconds(2);
}

// The timer's retry, due at once, carried out to its end on the launch thread.
inline bool retryPendingToolNow(DWORD timeoutMs = 20000) {
    makeToolRetryDue();
    retryPendingToolWhenDue(*HostState::instance());
    return waitForLaunchesIdle(timeoutMs);
}

} // namespace testsupport
