// Whether a connection may hold one more outgoing frame, and what happens when it may not.
#pragma once

#include "companion_link/LinkGlobals.h"

// Reserves `cost` on the connection's account. When that would pass the connection's own
// limit, the connection is dropped; when it would pass the process-wide limit, the
// connection that holds the most is dropped instead, and the frame is still admitted if
// that was another one (its memory comes back as soon as the server thread has closed
// it). A dropped connection logs "send queue full, close connect:" with its ids and admits
// nothing more.
bool reserveQueueSpace(const WsServer::connection_ptr& con, size_t cost);
