// The relayed messages queued for one connection whose senders are to hear if they are
// never written: when the connection is dropped, each of them that has not gone whole to
// its socket is answered -999 to its sender, once.
//
// A message is known by where its payload ends in memory: the library writes each queued
// frame's payload from the frame's own buffer, so a write that has taken every byte up to
// that end has written the message.
#pragma once

#include <atomic>
#include <cstddef>
#include <mutex>
#include <unordered_set>
#include <vector>

class UnwrittenRelays {
  public:
    // Where a buffer of a write ends, and how many bytes of the write reach that end.
    struct BufferEnd {
        const char* end;
        size_t through;
    };

    // A message whose payload ends at `payloadEnd` is about to be queued.
    void add(const char* payloadEnd);
    // It will not be written (never queued, or freed): true if it had not been written.
    bool remove(const char* payloadEnd);
    // Keeps of `ends`, the buffers of a write about to start, those of messages here.
    void keepOwn(std::vector<BufferEnd>& ends) const;
    // The write took `bytes`: the messages whose buffers that reaches have been written.
    void written(const std::vector<BufferEnd>& ends, size_t bytes);
    bool empty() const { return count_.load() == 0; }

  private:
    mutable std::mutex mutex_;
    std::unordered_set<const char*> ends_;
    std::atomic<size_t> count_{0};
};
