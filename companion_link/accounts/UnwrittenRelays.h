// The relayed messages queued for one connection whose senders are to hear if its client
// never takes them: when the connection is dropped, each of them that has not gone whole to
// its socket, or went so recently that it may still sit in the socket's send buffer, is
// answered -999 to its sender, once. (The drop closes the socket at once, and what its send
// buffer holds is lost with it; the plug-in bounds that buffer, see kSendBufferBytes.)
//
// A message is known by where its payload ends in memory: the library writes each queued
// frame's payload from the frame's own buffer, so a write that has taken every byte up to
// that end has written the message. A message written whole and then freed leaves its
// payload here until the bytes written after it are more than the send buffer holds,
// within a bound for all connections together (kKeptTotal).
#pragma once

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <deque>
#include <mutex>
#include <optional>
#include <string>
#include <unordered_map>
#include <unordered_set>
#include <vector>

// What the plug-in sets as each connection's socket send buffer: so much of what has been
// written may still sit there when the connection is dropped. Twice it, and a part of a
// write, bound the bytes the system keeps for it (it doubles what is set, for its own
// bookkeeping).
constexpr size_t kSendBufferBytes = 128 * 1024;
constexpr uint64_t kMayStillBeBuffered = 2 * kSendBufferBytes + 64 * 1024;
// What the messages kept after their writes may hold for all connections together, each
// counted with its payload and kKeptOverhead. Past it, a message written whole is not kept:
// it counts as taken. Kept messages count in no queue: they never make another message
// wait, nor a client look stalled.
constexpr size_t kKeptTotal = 32 * 1000 * 1000;
constexpr size_t kKeptOverhead = 64;

class UnwrittenRelays {
  public:
    // Where a buffer of a write ends, and how many bytes of the write reach that end.
    struct BufferEnd {
        const char* end;
        size_t through;
    };
    // A message written whole and freed, whose bytes may still be in the send buffer.
    struct Written {
        uint64_t endsAt; // bytes written to the socket through its last byte
        std::string payload;
        unsigned serverRun;
    };

    UnwrittenRelays() = default;
    ~UnwrittenRelays();
    UnwrittenRelays(const UnwrittenRelays&) = delete;
    UnwrittenRelays& operator=(const UnwrittenRelays&) = delete;

    // A message whose payload ends at `payloadEnd` is about to be queued.
    void add(const char* payloadEnd);
    // Its sender is to hear now, if it ever is (its connection dropped): true if it had not
    // been written, or may still be in the send buffer. Forgets it.
    bool remove(const char* payloadEnd);
    // Keeps of `ends`, the buffers of a write about to start, those of messages here not yet
    // written.
    void keepOwn(std::vector<BufferEnd>& ends) const;
    // The write that began once `before` bytes had been written to the socket took `bytes`:
    // the messages whose buffers that reaches have been written, and those kept that the
    // send buffer surely no longer holds are let go of.
    void written(const std::vector<BufferEnd>& ends, size_t bytes, uint64_t before);
    // The message is being freed: where its last byte went, if it was written whole so
    // recently that it may still be in the send buffer (it is then to be kept). Forgets it.
    std::optional<uint64_t> freed(const char* payloadEnd);
    // Keeps a message written whole and freed, until the send buffer surely no longer holds
    // it; not when the messages kept for all connections would pass kKeptTotal.
    void keep(Written message);
    // Takes every message kept, for the drop of their connection.
    std::vector<Written> takeKept();
    bool empty() const { return count_.load() == 0; }
    // What the messages kept hold, for all connections together.
    static size_t keptTotal();

  private:
    bool mayStillBeBuffered(uint64_t endsAt) const {
        return endsAt + kMayStillBeBuffered > written_;
    }

    mutable std::mutex mutex_;
    std::unordered_set<const char*> unwritten_;
    // Written whole, not freed yet: where each ended.
    std::unordered_map<const char*, uint64_t> writtenAt_;
    std::deque<Written> kept_;     // in the order their writes ended, near enough
    uint64_t written_ = 0;         // bytes written to the socket
    std::atomic<size_t> count_{0}; // of unwritten_
};
