// What each connection holds in memory for its client, counted per connection and for
// the whole process: the messages waiting to go out to it, and the message still arriving
// from it. A client that does not read what it is sent, or sends a message and never ends
// it, would otherwise make Photoshop grow without bound.
#pragma once

#include <websocketpp/common/connection_hdl.hpp>

#include <atomic>
#include <cstddef>
#include <cstdint>

#include "companion_link/accounts/FlowMeter.h"
#include "companion_link/accounts/QueueLimits.h"
#include "companion_link/accounts/ReceivingSide.h"
#include "companion_link/accounts/UnwrittenRelays.h"

// One connection's account. Shared by the connection and by every message charged to it,
// so a message that outlives its connection still pays back what it held.
class QueueAccount {
  public:
    enum class Admission { admitted, overConnectionLimit, overTotalLimit };

    QueueAccount() = default;
    ~QueueAccount();
    QueueAccount(const QueueAccount&) = delete;
    QueueAccount& operator=(const QueueAccount&) = delete;

    // Charges `bytes` to `pool` if both its limits allow it, the total with `beyondTotal`
    // more; otherwise charges nothing and says which limit it would pass.
    Admission reserve(size_t bytes, Pool pool = Pool::relayed, size_t beyondTotal = 0);
    // Charges without a check: what the library queues by itself (pongs, close frames), and
    // what a message being received holds whatever the others hold.
    void charge(size_t bytes, Pool pool = Pool::relayed);
    // Gives back what was charged or reserved: a frame has been freed (written, or dropped
    // with its connection), or a reservation was never used.
    void refund(size_t bytes, Pool pool = Pool::relayed);
    // What the frames waiting to go out hold (relayed and replies); or one pool.
    size_t held() const;
    size_t held(Pool pool) const;

    // Of the relayed pool, what the -999 replies waiting for this connection's reply room
    // hold (routing/SenderBounces.h). They count as held, but not as frames its client has
    // yet to take: the server makes them as the room frees, so they never make a client
    // that reads look stalled or slow.
    void bouncesWaiting(size_t bytes) { bouncesWaiting_ += bytes; }
    void bouncesLeft(size_t bytes) { bouncesWaiting_ -= bytes; }
    size_t bouncesWaiting() const { return bouncesWaiting_.load(); }

    // Some bytes have gone to the connection's socket: its client reads. Each part of a
    // write tells, not only the end of the whole write, which can take a slow reader long.
    void wrote(size_t bytes);
    // How long the connection has had frames waiting with no byte written to it, on the
    // stall clock; 0 while nothing waits.
    int64_t stalledForMs() const;
    // Whether it holds the others out with what waits to go out to it (see HoldingPace.h).
    bool holdsOthersOut() const;

    // The message its client is sending; what that holds is counted in Pool::receiving.
    ReceivingSide& receiving() { return receiving_; }
    const ReceivingSide& receiving() const { return receiving_; }

    // The relayed messages queued for this connection whose senders are told if it is
    // dropped before they are written.
    UnwrittenRelays& unwrittenRelays() { return unwrittenRelays_; }

    // Marks the connection as dropped; true for the first caller only. A dropped
    // connection is sent nothing more and its memory no longer counts against the others.
    bool markDropped() { return !dropped_.exchange(true); }
    bool dropped() const { return dropped_.load(); }

    // Names the connection this account belongs to and registers the account (see
    // AccountRegistry.h). Called once, on the server thread.
    void attach(websocketpp::connection_hdl connection);
    websocketpp::connection_hdl connection() const { return connection_; }

    // What all accounts hold together in `pool`.
    static size_t totalHeld(Pool pool = Pool::relayed);

  private:
    // What the frames queued for the client hold: held() less the bounces waiting.
    size_t framesHeld() const;
    // Starts the write meter when a frame is queued on an empty queue.
    void queued(size_t heldBefore);

    std::atomic<size_t> held_[3] = {};
    std::atomic<size_t> bouncesWaiting_{0};
    FlowMeter writes_;
    UnwrittenRelays unwrittenRelays_;
    ReceivingSide receiving_;
    std::atomic<bool> dropped_{false};
    bool attached_ = false;
    websocketpp::connection_hdl connection_;
};
