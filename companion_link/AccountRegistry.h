// The accounts of the link's connections, and the choice of whom to drop when memory
// that the others need is held.
#pragma once

#include <websocketpp/common/connection_hdl.hpp>

#include <cstddef>
#include <optional>
#include <vector>

#include "companion_link/QueueLimits.h"

class QueueAccount;

// An account joins once its connection is known, and leaves in its destructor, under the
// registry's mutex, so a reader holding the mutex may read any account in it.
void registerAccount(QueueAccount& account);
void unregisterAccount(QueueAccount& account);

// What the connections not dropped hold in `pool`: the total less what dropped
// connections hold until the server thread has freed it.
size_t heldByLiveConnections(Pool pool = Pool::relayed);

// Which connections to drop so that `bytes` more in `pool`, for the connection of
// `besides`, fit within its total: those not yet dropped other than that one that hold
// the others out (for `pool`'s direction), the longest stalled first, then the slow ones
// holding most, as few as make room. Empty when the bytes fit already; nothing when all
// of them together do not hold enough.
std::optional<std::vector<websocketpp::connection_hdl>>
connectionsToDropForRoom(size_t bytes, const QueueAccount& besides, Pool pool);

// Every connection with a registered account.
std::vector<websocketpp::connection_hdl> everyAccountedConnection();
