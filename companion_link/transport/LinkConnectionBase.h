// What the link keeps with every connection of its endpoint, besides the library's own
// and its queue account (which the socket policy carries, see AccountedSocket.h).
#pragma once

#include <cstddef>

// A connection may stand under this many ids (its query id and the ids it takes by "from"),
// each at most this long, so a client cannot make the client table grow without bound.
constexpr unsigned kMaxIdsPerConnection = 64;
constexpr size_t kMaxIdBytes = 1024;

struct LinkConnectionBase {
    // Ids registered for this connection; touched only on the server thread. An id a
    // newer connection takes over still counts: the count only grows.
    unsigned idsTaken = 0;
    // The run of the server that accepted it (LinkGlobals.h), set before its handshake is
    // read: whatever is posted for it goes to that run's loop or nowhere.
    unsigned serverRun = 0;
};
