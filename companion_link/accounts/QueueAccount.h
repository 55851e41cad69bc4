// What each connection holds in memory for its client, counted per connection and for
// the whole process: the messages waiting to go out to it, and the message still arriving
// from it. A client that does not read what it is sent, or sends a message and never ends
// it, would otherwise make Photoshop grow without bound.
#pragma once

#include <websocketpp/common/connection_hdl.hpp>

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <memory>

#include "companion_link/accounts/FlowMeter.h"
#include "companion_link/accounts/QueueLimits.h"
#include "companion_link/accounts/UnwrittenRelays.h"

class LinkMessage;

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
    // A frame has been freed: written, or dropped with its connection.
    void refund(size_t bytes, Pool pool = Pool::relayed) { unreserve(bytes, pool); }
    // Gives back a reservation that was never used.
    void unreserve(size_t bytes, Pool pool = Pool::relayed);
    // What the frames waiting to go out hold (relayed and replies); or one pool.
    size_t held() const;
    size_t held(Pool pool) const;

    // Some bytes have gone to the connection's socket: its client reads. Each part of a
    // write tells, not only the end of the whole write, which can take a slow reader long.
    void wrote(size_t bytes);
    // How long the connection has had frames waiting with no byte written to it, on the
    // stall clock; 0 while nothing waits.
    int64_t stalledForMs() const;
    bool stalled() const { return stalledForMs() >= queueLimits().stallMs; }
    // Stalled, or slow: takes what it is sent too slowly to free what it holds within the
    // slow window. Such a client holds the others out and is dropped when its room is
    // needed.
    bool holdsOthersOut() const;

    // The message this connection is sending, from its first frame's header on, which
    // announced `bytes`. Until it is admitted it waits for room, and nothing more is read
    // from its connection. Only on the server thread, as the three below.
    void receiving(const std::shared_ptr<LinkMessage>& message, size_t bytes);
    // The message being received, if it is still there.
    std::shared_ptr<LinkMessage> messageBeingReceived() const { return receiving_.lock(); }
    // What the message being received waits room for; 0 once admitted or when none is.
    size_t receivingWaitsFor() const;
    void admitReceiving();
    // Some bytes have been read from the connection's socket.
    void read(size_t bytes);
    // As stalledForMs and holdsOthersOut, for the message being received: only while it
    // has its room, since until then nothing is read from its connection.
    int64_t receiveStalledForMs() const;
    bool receiveHoldsOthersOut() const;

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
    // Starts the write meter when a frame is queued on an empty queue.
    void queued(size_t heldBefore);
    // Whether a meter that holds `held` has been still or slow long enough.
    static bool stalledOrSlow(const FlowMeter& meter, size_t held, int64_t nowMs);

    std::atomic<size_t> held_[3] = {};
    FlowMeter writes_;
    UnwrittenRelays unwrittenRelays_;
    FlowMeter reads_;
    // Only on the server thread.
    std::weak_ptr<LinkMessage> receiving_;
    size_t receivingWants_ = 0;
    std::atomic<bool> receivingAdmitted_{false};
    std::atomic<bool> dropped_{false};
    bool attached_ = false;
    websocketpp::connection_hdl connection_;
};
