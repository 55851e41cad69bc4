// The floating ball's state. Photoshop's main thread only switches the ball: reading the
// stored state, checking the configuration, finding the ball's image and storing the state
// happen on the ball's own thread, one change at a time, in the order the changes were
// asked for (start-up's stored state first, then each "update_float_stat" item in the
// order the main thread's queue gives them). That thread never waits on a program, so a
// change never waits behind the program starts of the launch thread. Each change decides
// a switch, which the main thread takes at its next tick; the store follows the decision,
// so a store that the configuration refuses (a file past the write bound) leaves the ball
// switched.
#pragma once

#include <windows.h>

#include <optional>
#include <string>

#include "controller/WorkItem.h"

class HostState;

// Start-up: a new run of changes, whose first reads the stored state (the default when
// there is none, or when the file cannot be read) and switches the ball to it. Until that
// read has ended there is no ball. Main thread.
void startBallState(HostState& state);

// How long shut-down waits for the change under way to end: a change is file work, whose
// write ends within its budget of some 100 ms.
constexpr DWORD kBallStopWaitMs = 1000;

// Shut-down: no switch decided from here on, nor one decided and not yet taken, reaches
// the main thread. A waiting change is dropped; the one under way is given
// kBallStopWaitMs to end, and keeps this module loaded when it outlives that.
void stopBallState();

// Whether a change can be handed on now: none waits for the ball's thread (one may be
// under way). Until then the main thread leaves the next one in its queue, where a client
// that sends faster than the file is written meets the queue's bound.
bool ballChangeHasRoom();

// Hands an "update_float_stat" item to the ball's thread. Main thread.
void postBallChange(HostState& state, const WorkItem& item);

// For tests and benchmarks: until no change waits or runs, or the time runs out.
bool waitForBallChangesIdle(DWORD timeoutMs);

struct BallSwitch {
    bool enabled = false;
    std::string imagePath; // UTF-8
};

// The switch decided last and not yet taken, if any. Main thread, at each tick.
std::optional<BallSwitch> takeBallSwitch();
