// The "run_tool" request waiting for its client, and its attempt count, as tests read and
// set them in place of the dispatcher and the timer.
#pragma once

#include <cstdint>
#include <mutex>
#include <ostream>
#include <string>

#include "controller/HostState.h"

namespace testsupport {

struct PendingSlot {
    std::string request;
    int32_t attempts = 0;

    bool operator==(const PendingSlot& other) const {
        return request == other.request && attempts == other.attempts;
    }
    friend std::ostream& operator<<(std::ostream& out, const PendingSlot& slot) {
        return out << '"' << slot.request << "\" at " << slot.attempts;
    }
};

inline PendingSlot pendingToolSlot() {
    HostState* state = HostState::instance();
    std::lock_guard<std::mutex> lock(state->stateMutex);
    return {state->pendingToolRequest, state->toolAttempts};
}

inline void setPendingToolSlot(const std::string& request, int32_t attempts) {
    HostState* state = HostState::instance();
    std::lock_guard<std::mutex> lock(state->stateMutex);
    state->pendingToolRequest = request;
    state->toolAttempts = attempts;
}

} // namespace testsupport
