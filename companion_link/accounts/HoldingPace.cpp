#include "companion_link/accounts/HoldingPace.h"

#include "companion_link/accounts/QueueLimits.h"

bool holdsOthersOut(const FlowMeter& meter, size_t held, int64_t nowMs) {
    if (held == 0)
        return false;
    const QueueLimits limits = queueLimits();
    const double pace = double(limits.slowBytesPerSecond) * double(limits.slowWindowMs) / 1000;
    if (meter.stillForMs(nowMs) >= limits.stallMs &&
        double(meter.movedWithin(nowMs, limits.slowWindowMs)) < pace)
        return true;
    uint64_t moved = 0;
    if (!meter.movedOverWindow(nowMs, limits.slowWindowMs, moved))
        return false;
    return double(moved) < pace && held > moved;
}
