// The -999 reply: a sender hears that its message did not go out, whether its addressee
// was absent or was dropped before the message was written to it. It goes in order with
// the sender's other replies (routing/ClientReplies.h), and the frames of a dropped
// connection draw theirs as they are freed (routing/DroppedFrames.h).
#pragma once

#include <string>

#include "companion_link/message/MessageParse.h"
#include "companion_link/routing/DroppedFrames.h"

// The -999 reply to `sender` for `message`, read with its top-level keys (or past their
// bound, when the reply carries its four keys alone). From any thread.
void bounceToSender(const std::string& sender, const ParsedMessage& message);

// Lets go of every reply waiting and of every message waiting to be freed, for a new
// endpoint. On the server thread, before its loop runs.
void forgetSenderBounces();
