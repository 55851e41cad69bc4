// When one direction of a connection that holds memory holds the others out: it has
// stalled, or it has fallen too far behind the pace to free what it holds. Such a
// connection is dropped when its room is needed; one that keeps up never is, also when it
// moves its bytes in bursts with seconds between them, each burst a little late.
//
// Judged over the window and the lateness (W + L): a reader that takes the pace's worth of
// a window in one burst, at most L late, always has such a burst within it.
//
// Stalled: not one byte has moved for the stall time, and less than the pace's worth of a
// window (P * W) has moved over W + L (since holding began, when that is within it).
//
// Slow: it has fallen more than the pace's worth of W + L behind the pace (over some
// stretch since holding began, moving ahead of the pace saved for nothing), and it holds
// more than moved over W + L. A client below the pace on the whole falls further behind
// the longer it holds, and is slow in the end; a reader that takes its burst every W, at
// most L late (and in less time than what is left of L), never falls that far behind.
#pragma once

#include <cstddef>
#include <cstdint>

#include "companion_link/accounts/FlowMeter.h"

// Starts `meter` for holding that began at `nowMs` (on the stall clock), with the window
// and pace it is judged by.
void startHolding(FlowMeter& meter, int64_t nowMs);

// Whether the direction metered by `meter`, which holds `held`, holds the others out at
// `nowMs` (on the stall clock).
bool holdsOthersOut(const FlowMeter& meter, size_t held, int64_t nowMs);
