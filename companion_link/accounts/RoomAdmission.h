// Reserving memory that other connections may hold: when a pool's total has no room, the
// connections that hold the others out are dropped to make it, all that it takes at once.
#pragma once

#include <cstddef>

#include "companion_link/accounts/QueueAccount.h"

// Reserves `bytes` in `pool` on `account`, whose total it may pass by `beyondTotal`. When
// the total has no room, drops the connections that hold the others out, logging
// `dropLine` with the ids of each, if that makes room, and tries again; when dropping all
// of them would not make room, drops none. Nothing is dropped past the connection's own
// limit: that is the caller's to judge. Gives what the last try gave.
QueueAccount::Admission reserveMakingRoom(QueueAccount& account, size_t bytes, Pool pool,
                                          const char* dropLine, size_t beyondTotal = 0);
