// A piece of work on the server thread's loop that waits there at most once: asking for it
// again while it waits adds nothing, and it runs behind what the loop had queued before.
// Bulk work (ending hundreds of connections, freeing a dropped connection's frames, making
// the replies that wait) is done in turns of a few ms this way, the other clients' reads
// and writes going on between turns.
#pragma once

#include <asio/post.hpp>

#include <atomic>
#include <utility>

#include "companion_link/transport/LinkGlobals.h"

class QueuedTurn {
  public:
    // Posts `work` to the loop of `server` unless a turn waits there already. From any
    // thread. The flag is cleared before `work` runs, so what is asked for meanwhile is
    // not missed.
    template <class Work> void queue(WsServer& server, Work work) {
        if (queued_.exchange(true))
            return;
        asio::post(server.get_io_service(), [this, work = std::move(work)]() mutable {
            queued_ = false;
            try {
                work();
            } catch (...) {
            }
        });
    }
    bool queued() const { return queued_.load(); }
    // Forgets the turn queued on an endpoint let go of: it never runs.
    void reset() { queued_ = false; }

  private:
    std::atomic<bool> queued_{false};
};
