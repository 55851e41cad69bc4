// The frames a dropped connection still held, freed a slice at a time on the server
// thread: a connection dropped with a hundred thousand frames queued would otherwise hold
// the loop for a second or more in frees alone, and the -999 replies its frames draw with
// them.
#pragma once

class LinkMessage;

// Frees `message`, which the library let go of after its connection was dropped, in a turn
// of at most a few ms on the server thread, still counted until then; the sender of a
// relayed message that never went whole to the socket gets the -999 reply. From any
// thread, under any lock. While the server stops it is freed at once and no one is told.
void freeDroppedLater(LinkMessage* message);

// Lets go of every message waiting to be freed, for a new endpoint. On the server thread,
// before its loop runs.
void forgetDroppedFrames();
