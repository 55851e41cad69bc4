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

#include "companion_link/accounts/HeldCharge.h"
#include "companion_link/message/MessageParse.h"

// The -999 reply to `sender` for `message`, read with its top-level keys (or past their
// bound, when the reply carries its four keys alone). From any thread.
void bounceToSender(const std::string& sender, const ParsedMessage& message);

// The -999 reply for `text`, a relayed message queued for a connection that was dropped
// before it was written, to the sender the message names. What the message held stays
// counted (`charge`) until the server thread has read it, a slice at a time. From any
// thread, under any lock, the message's own destructor included. Nothing while the
// server stops.
void bounceUnwrittenLater(std::string text, HeldCharge charge);

// Lets go of every -999 reply not yet made: the server stops, or a new endpoint starts.
// On the server thread.
void forgetSenderBounces();
