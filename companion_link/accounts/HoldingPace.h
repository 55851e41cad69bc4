// When one direction of a connection that holds memory holds the others out: it has
// stalled, or it moves too little to free what it holds within the slow window. Such a
// connection is dropped when its room is needed; one that keeps up never is.
#pragma once

#include <cstddef>
#include <cstdint>

#include "companion_link/accounts/FlowMeter.h"

// Whether the direction metered by `meter`, which holds `held`, holds the others out at
// `nowMs` (on the stall clock).
bool holdsOthersOut(const FlowMeter& meter, size_t held, int64_t nowMs);
