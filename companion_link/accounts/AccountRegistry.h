// The accounts of the link's connections, and the choice of whom to drop when memory
// that the others need is held.
#pragma once

#include <websocketpp/common/connection_hdl.hpp>

#include <cstddef>
#include <optional>
#include <vector>

#include "companion_link/accounts/QueueLimits.h"

class QueueAccount;

// An account joins once its connection is known, and leaves in its destructor, under the
// registry's mutex, so a reader holding the mutex may read any account in it.
void registerAccount(QueueAccount& account);
void unregisterAccount(QueueAccount& account);

// What the connections not dropped hold in `pool`: the total less what dropped
// connections hold until the server thread has freed it.
size_t heldByLiveConnections(Pool pool = Pool::relayed);

// Room wanted in a pool: `bytes` more, within the pool's total with `beyondTotal` more.
struct RoomWanted {
    size_t bytes;
    size_t beyondTotal = 0;
};

// Which connections to drop so that `wants`, one after the other, fit in `pool`: those not
// yet dropped, other than `besides`, that hold the others out (for `pool`'s direction),
// the longest stalled first, then the slow ones holding most, as few as make room. A want
// that dropping all that are left would not meet is passed over and costs none; `met`
// tells which were met. Empty when they all fit already.
std::vector<websocketpp::connection_hdl>
connectionsToDropForRoom(const std::vector<RoomWanted>& wants, Pool pool,
                         const QueueAccount* besides, std::vector<bool>& met);
// The same for one want of the connection of `besides`: nothing when it cannot be met.
std::optional<std::vector<websocketpp::connection_hdl>>
connectionsToDropForRoom(size_t bytes, const QueueAccount& besides, Pool pool,
                         size_t beyondTotal = 0);

// Every connection with a registered account, whose accounts leave the registry: stopping
// takes them, so that none of them is counted or dropped by the server's next run while
// they are ended. Each leaves for good (its destructor finds it gone).
std::vector<websocketpp::connection_hdl> takeEveryAccountedConnection();
