// Ending a connection at once, whatever its client does: its pending reads and writes are
// cancelled and its socket is closed. What was queued for it is freed, and nothing waits
// on a client that never reads. (A close frame would wait behind everything queued.)
#pragma once

#include <vector>

#include "companion_link/transport/LinkGlobals.h"

// Posts the drop of `connection`, accepted by the server's run `serverRun`, to that run's
// loop, whose close handling takes no lock; nothing once that run has been let go of (its
// stop ends the connection). From any thread.
void dropConnection(websocketpp::connection_hdl connection, unsigned serverRun);

// Drops a connection that holds memory the others need: marks its account dropped (so it
// is sent and read nothing more, what it holds no longer counts against the others, and
// the senders of the relayed messages queued for it that are never written hear -999),
// logs `line` with its ids, and drops it. Nothing when it is dropped already. From any
// thread.
void dropHoldingConnection(const websocketpp::connection_hdl& connection, const char* line);
// The same for many at once, with one look at the client table for their ids.
void dropHoldingConnections(const std::vector<websocketpp::connection_hdl>& connections,
                            const char* line);

// Drops these connections now, with as few calls for each as its state allows: only a
// write that a client does not take is cancelled. Only on the server thread, or once its
// loop has ended.
void abortConnections(const std::vector<websocketpp::connection_hdl>& connections);
