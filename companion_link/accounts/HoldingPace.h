// When one direction of a connection that holds memory holds the others out: it has
// stalled, or it moves too little to free what it holds within the slow window. Such a
// connection is dropped when its room is needed; one that keeps up never is.
//
// Stalled: not one byte has moved for the stall time, and less than the pace has moved
// over the slow window (since holding began, when that is within it). A client that takes
// the pace's worth in a burst and then waits for seconds keeps up as well as one that takes
// it a little at a time.
//
// Slow: it has held for the whole of the window, less than the pace has moved over it, and
// it holds more than moved: at its own pace it would take longer than the window to free
// what it holds.
#pragma once

#include <cstddef>
#include <cstdint>

#include "companion_link/accounts/FlowMeter.h"

// Whether the direction metered by `meter`, which holds `held`, holds the others out at
// `nowMs` (on the stall clock).
bool holdsOthersOut(const FlowMeter& meter, size_t held, int64_t nowMs);
