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
#include <optional>
#include <vector>

#include "companion_link/FlowMeter.h"

struct QueueLimits {
    size_t perConnection; // what relayed messages may hold for one connection
    size_t total;         // and for all connections together
    // How long a connection that holds something may go without a byte written to its
    // socket (or, for a message it is sending, read from it) before it counts as stalled
    // (on the stall clock, which stands still while the server thread handles a message).
    int64_t stallMs = 3000;
    // A connection that has held something for the whole of the last `slowWindowMs`, moved
    // less than `slowBytesPerSecond` over it, and holds more than it moved is slow: at its
    // own pace it would take longer than the window to free what it holds.
    int64_t slowWindowMs = 5000;
    size_t slowBytesPerSecond = 500 * 1000;
    // The plug-in's replies (the -999 reply, the answers to requests, "ps_close") are
    // counted apart, so the relayed messages of others never crowd them out.
    size_t repliesPerConnection = 8 * 1000 * 1000;
    size_t repliesTotal = 32 * 1000 * 1000;
    // What messages still arriving may hold, for all connections together; a message of
    // at most `alwaysReceived` bytes is read whatever the others hold.
    size_t receivingTotal = 128 * 1000 * 1000;
    size_t alwaysReceived = 64 * 1024;
};

// 100,000,000 bytes for one connection and 256,000,000 for all of them; stalled after 3 s;
// slow below 500,000 bytes a second over 5 s. A frame stays counted until it has been
// written, so one connection's limit has room for three of the largest messages a client
// may send (32,000,000 bytes). Each part of a write (at most 64 KiB) counts as progress
// when it has gone to the socket: a client that takes 1 MB/s sees one every 64 ms or so,
// far within the 3 s, and moves twice the slow pace, however much is queued for it.
QueueLimits queueLimits();
// For tests, which meet the limits with less traffic and time.
void setQueueLimits(QueueLimits limits);

// What one outgoing message holds besides its payload: the message object with its
// shared pointer's control block, its header, the heap's own bookkeeping, its slot in the
// send queue and in the write buffers. Measured on this build by bench/queue_cost_bench:
// a flood of empty frames is held to the same bound as a few large ones.
constexpr size_t kQueuedMessageOverhead = 256;

// The cost of a message with `payloadBytes` of payload.
constexpr size_t queuedMessageCost(size_t payloadBytes) {
    return payloadBytes + kQueuedMessageOverhead;
}

// The kinds of memory counted, each with its own bounds.
enum class Pool {
    relayed,   // frames waiting to go out other than replies: relays, notifications, pongs
    replies,   // the plug-in's replies waiting to go out
    receiving, // messages still arriving (and being handled)
};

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

    // Charges `bytes` to `pool` if both its limits allow it; otherwise charges nothing and
    // says which limit it would pass.
    Admission reserve(size_t bytes, Pool pool = Pool::relayed);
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
    void receiving(const std::shared_ptr<LinkMessage>& message, size_t bytes, bool admitted);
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

    // Marks the connection as dropped; true for the first caller only. A dropped
    // connection is sent nothing more and its memory no longer counts against the others.
    bool markDropped() { return !dropped_.exchange(true); }
    bool dropped() const { return dropped_.load(); }

    // Names the connection this account belongs to and makes it known to toDropForRoom
    // and everyConnection. Called once, on the server thread.
    void attach(websocketpp::connection_hdl connection);
    websocketpp::connection_hdl connection() const { return connection_; }

    // What all accounts hold together in `pool`.
    static size_t totalHeld(Pool pool = Pool::relayed);
    // What the connections not dropped hold in `pool`: the total less what dropped
    // connections hold until the server thread has freed it.
    static size_t heldByLiveConnections(Pool pool = Pool::relayed);
    // Which connections to drop so that `bytes` more in `pool`, for the connection of
    // `besides`, fit within its total: those not yet dropped other than that one that hold
    // the others out (for `pool`'s direction), the longest stalled first, then the slow
    // ones holding most, as few as make room. Empty when the bytes fit already; nothing
    // when all of them together do not hold enough.
    static std::optional<std::vector<websocketpp::connection_hdl>>
    toDropForRoom(size_t bytes, const QueueAccount& besides, Pool pool);
    // Every connection with an attached account.
    static std::vector<websocketpp::connection_hdl> everyConnection();

  private:
    // Starts the write meter when a frame is queued on an empty queue.
    void queued(size_t heldBefore);
    // Whether a meter that holds `held` has been still or slow long enough.
    static bool stalledOrSlow(const FlowMeter& meter, size_t held, int64_t nowMs);

    std::atomic<size_t> held_[3] = {};
    FlowMeter writes_;
    FlowMeter reads_;
    // Only on the server thread.
    std::weak_ptr<LinkMessage> receiving_;
    size_t receivingWants_ = 0;
    std::atomic<bool> receivingAdmitted_{false};
    std::atomic<bool> dropped_{false};
    bool attached_ = false;
    websocketpp::connection_hdl connection_;
};

// The connection's side: every connection of the link's endpoint carries its account.
struct AccountedConnection {
    AccountedConnection();
    std::shared_ptr<QueueAccount> account;
};

// The account of the connection being constructed on this thread, for its message
// manager, which the connection constructs right after its bases. Taken once.
std::shared_ptr<QueueAccount> takeAccountOfConnectionUnderConstruction();
