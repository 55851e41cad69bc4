// What the messages waiting to go out to each connection hold in memory, counted per
// connection and for the whole process. A client that does not read what it is sent
// would otherwise make Photoshop grow without bound.
#pragma once

#include <websocketpp/common/connection_hdl.hpp>

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <optional>
#include <vector>

struct QueueLimits {
    size_t perConnection; // what may be held for one connection
    size_t total;         // what may be held for all connections together
    // How long a connection that has something queued may go without a byte written to
    // its socket before it counts as stalled (on the stall clock, which stands still while
    // the server thread handles a message).
    int64_t stallMs = 3000;
};

// 100,000,000 bytes for one connection and 256,000,000 for all of them; stalled after
// 3 s. A frame stays counted until it has been written, so one connection's limit has
// room for three of the largest messages a client may send (32,000,000 bytes). Each part
// of a write (at most 64 KiB) counts as progress when it has gone to the socket: a client
// that takes 1 MB/s sees one every 64 ms or so, far within the 3 s, however much is
// queued for it.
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

// One connection's account. Shared by the connection and by every message charged to it,
// so a message that outlives its connection still pays back what it held.
class QueueAccount {
  public:
    enum class Admission { admitted, overConnectionLimit, overTotalLimit };

    QueueAccount() = default;
    ~QueueAccount();
    QueueAccount(const QueueAccount&) = delete;
    QueueAccount& operator=(const QueueAccount&) = delete;

    // Charges `bytes` if both limits allow it; otherwise charges nothing and says which
    // limit it would pass.
    Admission reserve(size_t bytes);
    // Charges without a check: what the library queues by itself (pongs, close frames).
    void charge(size_t bytes);
    // A frame has been freed: written, or dropped with its connection.
    void refund(size_t bytes) { unreserve(bytes); }
    // Gives back a reservation that was never queued.
    void unreserve(size_t bytes);
    size_t held() const { return held_.load(); }

    // Some bytes have gone to the connection's socket: its client reads. Each part of a
    // write tells, not only the end of the whole write, which can take a slow reader long.
    void wrote();
    // How long the connection has had something queued with no byte written to it, on
    // the stall clock; 0 while nothing is queued.
    int64_t stalledForMs() const;
    bool stalled() const { return stalledForMs() >= queueLimits().stallMs; }

    // Marks the connection as dropped; true for the first caller only. A dropped
    // connection is sent nothing more and no longer counts as the largest holder.
    bool markDropped() { return !dropped_.exchange(true); }
    bool dropped() const { return dropped_.load(); }

    // Names the connection this account belongs to and makes it known to
    // stalledToMakeRoom and everyConnection. Called once, on the server thread.
    void attach(websocketpp::connection_hdl connection);

    // What all accounts hold together.
    static size_t totalHeld();
    // What the connections not dropped hold: the total less what dropped connections hold
    // until the server thread has freed it.
    static size_t heldByLiveConnections();
    // Which stalled connections to drop so that `bytes` more, for the connection of
    // `besides`, fit within the total: those not yet dropped other than that one, the
    // longest stalled first, as few as make room. Empty when the bytes fit already;
    // nothing when all of them together do not hold enough.
    static std::optional<std::vector<websocketpp::connection_hdl>>
    stalledToMakeRoom(size_t bytes, const QueueAccount& besides);
    // Every connection with an attached account.
    static std::vector<websocketpp::connection_hdl> everyConnection();

  private:
    // Starts the stall clock when a frame is queued on an empty queue.
    void queued(size_t heldBefore);

    std::atomic<size_t> held_{0};
    // When a byte was last written, or the queue last became non-empty.
    std::atomic<int64_t> progressAtMs_{0};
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
