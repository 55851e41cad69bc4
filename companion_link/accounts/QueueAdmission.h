// Whether a connection may hold one more outgoing frame, and what happens when it may not.
#pragma once

#include <optional>

#include "companion_link/transport/LinkGlobals.h"

// What a frame is, for the limits it meets: the plug-in's replies (the -999 reply, the
// answers to requests, "ps_close") have room of their own, apart from everything else.
enum class FrameKind { relayed, reply };

// Reserves `cost` on the connection's account; the pool the frame is charged to, or
// nothing when it may not be queued. A client that keeps up is never dropped: a frame past
// a limit is refused instead (the caller tells its sender). Only clients that hold the
// others out (stalled: nothing written to them for the stall time; or slow: too little
// written over the slow window to free what they hold) are dropped:
// - past the connection's own limit, the connection itself when it holds the others out;
// - past the process-wide limit, such connections other than its own, the longest stalled
//   first, then the slow ones holding most, as many as it takes for the frame to fit;
//   when all of them together do not hold enough, none is dropped and the frame is
//   refused.
// A reply goes to the replies' own room while it fits there, and else is admitted as any
// other frame.
// A dropped connection logs "send queue full, close connect:" with its ids, is closed at
// once on the server thread, and admits nothing more; each relayed message still queued
// for it that had not gone whole to its socket is answered -999 to its sender, once.
std::optional<Pool> reserveQueueSpace(const WsServer::connection_ptr& con, size_t cost,
                                      FrameKind kind = FrameKind::relayed);
