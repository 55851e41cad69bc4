// A client's replies, in the order of the messages that drew them: the answers to its
// requests, its -999 replies, "app not found" and "ps_close" all go through its reply room
// (the replies' own pool, so the relayed messages of others never crowd them out), and
// none overtakes another. Relays from other clients are not replies and keep their own
// road.
//
// While the room has space and nothing waits, a reply is queued at once. Otherwise it waits
// behind the others, compactly (routing/WaitingReplyQueue.h), counted in the client's
// relayed pool at what the waiting replies measure, and the server thread makes the
// waiting ones a few ms at a time as the room frees, between the other clients' reads and
// writes; a reply larger than the whole room goes alone once the room is empty. So a
// client that reads gets every one of them at its own pace, and since the replies waiting
// do not count as frames its client has yet to take, waiting never makes it stalled or
// slow. A client that stops reading meets the usual rules, and its waiting replies go
// with it when it is dropped.
#pragma once

#include <nlohmann/json.hpp>

#include <string>

#include "companion_link/transport/LinkGlobals.h"

// Queues the reply `text` for `con` of `server`, behind its replies waiting; false when it
// cannot be held (past the limits, the client dropped if it holds the others out). From
// any thread.
bool sendReply(WsServer& server, const WsServer::connection_ptr& con, std::string text);

// Queues the -999 reply to `to` that echoes `echoed` (top-level keys) for `con`, behind its
// replies waiting. A reply that cannot be held with its echoed keys is held with its four
// keys alone, and the log says so; one that cannot be held even so drops its client if it
// holds more than its limit allows. From any thread.
void sendBounce(WsServer& server, const WsServer::connection_ptr& con, const std::string& to,
                const nlohmann::json& echoed);

// Lets go of every reply waiting, for a new endpoint. On the server thread, before its
// loop runs.
void forgetClientReplies();
