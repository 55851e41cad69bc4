/*
 * Takes up to perTurn_ waiting connections per turn and queues another turn while any remain.
 */
#include "companion_link/transport/ConnectionTurns.h"

#include <algorithm>

void ConnectionTurns::turn(WsServer& server) {
    const size_t count = std::min(perTurn_, waiting_.size());
    for (size_t i = 0; i < count; ++i) {
        websocketpp::connection_hdl connection = std::move(waiting_.front());
        waiting_.pop_front();
        try {
            // A throwing action is swallowed; the turn goes on.
            action_(server, connection);
        } catch (...) {
        }
    }
    if (!waiting_.empty())
        next_.queue(server, [this, &server] { turn(server); });
}
