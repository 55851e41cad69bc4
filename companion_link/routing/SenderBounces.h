// The -999 reply: a sender hears that its message did not go out, whether its addressee
// was absent or was dropped before the message was written to it.
//
// A sender's -999 replies go to its reply room (the replies' own pool). When the room is
// full, or others wait before them, they wait in turn, compactly: the id they go to and
// the top-level keys they echo, counted in the sender's relayed pool. The server thread
// makes the waiting ones a slice at a time as their senders' rooms free, between the
// other clients' reads and writes, so a sender that reads gets every one of them and is
// never dropped for them (they do not count as frames its client has yet to take). A
// sender that stops reading meets the usual rules, and its waiting replies go with it.
#pragma once

#include <string>

#include "companion_link/message/MessageParse.h"

class LinkMessage;

// The -999 reply to `sender` for `message`, read with its top-level keys (or past their
// bound, when the reply carries its four keys alone). From any thread.
void bounceToSender(const std::string& sender, const ParsedMessage& message);

// Frees `message`, which the library let go of after its connection was dropped, a slice
// at a time on the server thread, still counted until then; the sender of a relayed
// message that never went whole to the socket gets the -999 reply. Ending a connection
// with a hundred thousand frames queued would otherwise hold the loop for a second or
// more in frees alone. From any thread, under any lock. While the server stops it is
// freed at once and no one is told.
void freeDroppedLater(LinkMessage* message);

// Lets go of every -999 reply not yet made and of every message waiting to be freed, for
// a new endpoint. On the server thread, before its loop runs.
void forgetSenderBounces();
