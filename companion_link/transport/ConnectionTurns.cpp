#include "companion_link/transport/ConnectionTurns.h"

#include <asio/post.hpp>

#include <algorithm>

void ConnectionTurns::turn(WsServer& server) {
    turnQueued_ = false;
    const size_t count = std::min(perTurn_, waiting_.size());
    for (size_t i = 0; i < count; ++i) {
        websocketpp::connection_hdl connection = std::move(waiting_.front());
        waiting_.pop_front();
        try {
            action_(server, connection);
        } catch (...) {
        }
    }
    if (waiting_.empty())
        return;
    turnQueued_ = true;
    asio::post(server.get_io_service(), [this, &server] {
        try {
            turn(server);
        } catch (...) {
        }
    });
}
