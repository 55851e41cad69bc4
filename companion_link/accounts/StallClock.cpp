#include "companion_link/accounts/StallClock.h"

#include <chrono>
#include <mutex>

namespace {

// Handling time of the messages already handled, and the start of the one being handled
// (-1 when none is).
std::mutex g_clockMutex;
int64_t g_busyTotalMs = 0;
int64_t g_busySinceMs = -1;

int64_t steadyMs() {
    using namespace std::chrono;
    return duration_cast<milliseconds>(steady_clock::now().time_since_epoch()).count();
}

} // namespace

int64_t stallClockMs() {
    std::lock_guard<std::mutex> lock(g_clockMutex);
    int64_t now = steadyMs();
    int64_t busy = g_busyTotalMs + (g_busySinceMs >= 0 ? now - g_busySinceMs : 0);
    return now - busy;
}

ServerBusyScope::ServerBusyScope() {
    std::lock_guard<std::mutex> lock(g_clockMutex);
    g_busySinceMs = steadyMs();
}

ServerBusyScope::~ServerBusyScope() {
    std::lock_guard<std::mutex> lock(g_clockMutex);
    g_busyTotalMs += steadyMs() - g_busySinceMs;
    g_busySinceMs = -1;
}
