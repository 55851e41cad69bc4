// Work on many connections at once, done a few connections at a time on the server
// thread. Under Wine every step of ending or closing a connection is a round trip to the
// wineserver: hundreds at once would hold the loop for most of a second, while the other
// clients' reads and writes wait behind them. Each turn takes at most so many connections
// and queues the next turn behind the work it made, so the loop finishes what a turn
// began and serves the others between turns.
#pragma once

#include <cstddef>
#include <deque>

#include "companion_link/transport/LinkGlobals.h"
#include "companion_link/transport/QueuedTurn.h"

class ConnectionTurns {
  public:
    using Action = void (*)(WsServer& server, const websocketpp::connection_hdl& connection);

    ConnectionTurns(Action action, size_t perTurn) : action_(action), perTurn_(perTurn) {}

    // Adds `connections` behind those waiting and, unless turns are under way, takes the
    // first turn now. Only on the server thread.
    template <class Handles> void add(WsServer& server, const Handles& connections) {
        waiting_.insert(waiting_.end(), connections.begin(), connections.end());
        if (!next_.queued())
            turn(server);
    }
    // Forgets the connections waiting, for a new endpoint: the turn queued on the last
    // one's loop, if any, never runs.
    void reset() {
        waiting_.clear();
        next_.reset();
    }

  private:
    void turn(WsServer& server);

    Action action_;
    size_t perTurn_;
    std::deque<websocketpp::connection_hdl> waiting_;
    QueuedTurn next_;
};
