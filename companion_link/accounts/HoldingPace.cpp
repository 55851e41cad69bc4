/*
 * Applies the stall and slow tests to one FlowMeter, with every window and pace read afresh from
 * queueLimits on each call.
 */
#include "companion_link/accounts/HoldingPace.h"

#include "companion_link/accounts/QueueLimits.h"

namespace {

int64_t judgedOverMs(const QueueLimits& limits) {
    return limits.slowWindowMs + limits.burstLatenessMs;
}

// The pace's worth of `ms`.
uint64_t paceOf(const QueueLimits& limits, int64_t ms) {
    // For example, 2000 B/s over 1500 ms is 3000 bytes.
    return uint64_t(limits.slowBytesPerSecond) * uint64_t(ms) / 1000;
}

} // namespace

void startHolding(FlowMeter& meter, int64_t nowMs) {
    const QueueLimits limits = queueLimits();
    meter.start(nowMs, judgedOverMs(limits), limits.slowBytesPerSecond);
}

bool holdsOthersOut(const FlowMeter& meter, size_t held, int64_t nowMs) {
    // Nothing held never holds others out, whatever the meter says.
    if (held == 0)
        return false;
    const QueueLimits limits = queueLimits();
    const uint64_t moved = meter.movedWithin(nowMs, judgedOverMs(limits));
    if (meter.stillForMs(nowMs) >= limits.stallMs && moved < paceOf(limits, limits.slowWindowMs))
        return true;
    return held > moved && meter.behindPace(nowMs) > paceOf(limits, judgedOverMs(limits));
}
