// How much memory the link may hold for its clients, per connection and for the whole
// process, in each kind of memory it counts; and when a client counts as holding the
// others out.
#pragma once

#include <cstddef>
#include <cstdint>

struct QueueLimits {
    size_t perConnection; // what relayed messages may hold for one connection
    size_t total;         // and for all connections together
    // How long a connection that holds something may go without a byte written to its
    // socket (or, for a message it is sending, a byte of that message's payload read)
    // before it counts as stalled, if it has also moved less than the pace's worth of a
    // window over the window and the lateness (on the stall clock, which stands still while
    // the server thread handles a message). See HoldingPace.h.
    int64_t stallMs = 3000;
    // The pace a connection that holds something keeps up with, and its window: a reader
    // may take a window's worth in one burst, and each burst may come `burstLatenessMs`
    // late. One that falls more than the pace's worth of the window and the lateness behind
    // it, and holds more than it moved over them, is slow.
    int64_t slowWindowMs = 5000;
    size_t slowBytesPerSecond = 500 * 1000;
    int64_t burstLatenessMs = 2000;
    // The plug-in's replies (the -999 reply, the answers to requests, "ps_close") are
    // counted apart, so the relayed messages of others never crowd them out.
    size_t repliesPerConnection = 8 * 1000 * 1000;
    size_t repliesTotal = 32 * 1000 * 1000;
    // What messages still arriving may hold, for all connections together, small ones
    // too. A message of at most `alwaysReceived` bytes may also take `receivingAllowance`
    // beyond that total, so it is read while large ones fill it.
    size_t receivingTotal = 128 * 1000 * 1000;
    size_t alwaysReceived = 64 * 1024;
    size_t receivingAllowance = 8 * 1000 * 1000;
};

// 100,000,000 bytes for one connection and 256,000,000 for all of them; stalled after 3 s
// still with less than 2,500,000 bytes moved over the last 7 s; slow once 3,500,000 bytes
// behind a pace of 500,000 bytes a second. A frame stays counted until it has been written,
// so one connection's limit has room for three of the largest messages a client may send
// (32,000,000 bytes). Each part of a write (at most 64 KiB) counts as progress when it has
// gone to the socket: a client that takes 1 MB/s sees one every 64 ms or so, far within the
// 3 s, and moves twice the pace, however much is queued for it.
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
constexpr size_t kPools = 3;

struct PoolLimits {
    size_t perConnection;
    size_t total;
};
// A pool's limits; its total with `beyondTotal` more.
PoolLimits poolLimits(Pool pool, const QueueLimits& limits, size_t beyondTotal = 0);
