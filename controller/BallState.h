// The floating ball's state. Photoshop's main thread only switches the ball: reading the
// stored state, checking the configuration, finding the ball's image and storing the state
// happen on the ball's own thread, one change at a time, in the order the changes were
// asked for (start-up's stored state first, then each "update_float_stat" item in the
// order the main thread's queue gives them). That thread never waits on a program, so a
// change never waits behind the program starts of the launch thread. Each change decides
// a switch, which the main thread takes at its next tick; the store follows the decision,
// so a store that the configuration refuses (a file past the write bound) leaves the ball
// switched. A store that another program's hold keeps out of the file waits on the ball's
// thread, the newest state taking the place of an older one, and is made once that
// program lets go, so the file ends as the screen shows.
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
// the main thread. A waiting change is dropped; the one under way, or a state waiting to
// be stored (which gets one more write), is given kBallStopWaitMs to end, and keeps this
// module loaded when it outlives that.
void stopBallState();

// Whether a change can be handed on now: none waits for the ball's thread (one may be
// under way). Until then the main thread leaves the next one in its queue, where a newer
// one takes its place.
bool ballChangeHasRoom();

// Hands an "update_float_stat" item to the ball's thread. Main thread.
void postBallChange(HostState& state, const WorkItem& item);

// For tests and benchmarks: until no change waits or runs and no state waits to be
// stored, or the time runs out.
bool waitForBallChangesIdle(DWORD timeoutMs);

// The floating ball's image: the companion's own, in data\flutter_assets\assets\env
// beside its executable at `companionPath`, copied once to the user's temporary folder,
// where the ball loads it (an existing copy is never replaced). Returns the copy's path
// (UTF-8); throws when there is no copy and the companion's image cannot be copied.
std::string floatBallImage(const std::string& companionPath);

struct BallSwitch {
    bool enabled = false;
    std::string imagePath; // UTF-8
};

// The switch decided last and not yet taken, if any. Main thread, at each tick.
std::optional<BallSwitch> takeBallSwitch();
