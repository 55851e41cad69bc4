// Whether a connection may hold one more outgoing frame, and what happens when it may not.
#pragma once

#include "companion_link/LinkGlobals.h"

// Reserves `cost` on the connection's account; false when the frame may not be queued.
// A client that keeps reading is never dropped: a frame past a limit is refused instead
// (the caller tells its sender). Only stalled connections are dropped:
// - past the connection's own limit, the connection itself when it is stalled;
// - past the process-wide limit, stalled connections other than its own, the longest
//   stalled first, as many as it takes for the frame to fit; when all of them together do
//   not hold enough, none is dropped and the frame is refused.
// A dropped connection logs "send queue full, close connect:" with its ids, is closed at
// once on the server thread, and admits nothing more.
bool reserveQueueSpace(const WsServer::connection_ptr& con, size_t cost);
