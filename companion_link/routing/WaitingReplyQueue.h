// One client's replies waiting for its reply room, oldest first, kept compactly: a flood of
// notes to an absent id can leave hundreds of thousands of -999 replies waiting for one
// sender, and they differ in little (often a number), so each is kept as what differs
// from the one before it, and a run of identical ones as a count. What the queue holds is
// measured from its own allocations, not guessed from its structure.
#pragma once

#include <cstddef>
#include <deque>
#include <memory>
#include <string>

// A waiting reply: the text of one the plug-in made (an answer, "app not found",
// "ps_close"), or a -999 reply to `to`, made when it goes out from `text`, the top-level
// keys it echoes as the text of a JSON object.
struct WaitingReply {
    bool bounce = false;
    std::string to;
    std::string text;
};

// What a text holds on the heap, with the heap's bookkeeping; nothing when it fits in place.
size_t textHeapBytes(const std::string& text);

class WaitingReplyQueue {
  public:
    WaitingReplyQueue() = default;
    WaitingReplyQueue(const WaitingReplyQueue&) = delete;
    WaitingReplyQueue& operator=(const WaitingReplyQueue&) = delete;

    // What adding `reply` may cost at most, in bytes().
    size_t costBound(const WaitingReply& reply) const;
    void push(WaitingReply reply);
    // Takes the oldest out. Not when empty.
    WaitingReply take();
    bool empty() const { return count_ == 0; }
    // How many replies wait.
    size_t size() const { return count_; }
    // What it holds in memory: its blocks, its texts and itself, with the heap's
    // bookkeeping for each allocation.
    size_t bytes() const;

  private:
    // A reply with the count of identical ones that follow it, not yet written down.
    struct Open {
        WaitingReply reply;
        size_t count = 0;
    };

    void writeDown();
    void putByte(unsigned char byte);
    void putNumber(size_t number);
    void putText(const std::string& text, size_t from, size_t length);
    unsigned char getByte();
    size_t getNumber();
    void readNext();
    WaitingReply takeOne();

    // Written replies, in blocks of kBlock bytes: from `readAt_` in the first block to
    // `writeAt_` in the last.
    std::deque<std::unique_ptr<char[]>> blocks_;
    size_t readAt_ = 0;
    size_t writeAt_ = 0;
    size_t written_ = 0; // bytes written and not yet read
    // Texts too long to be kept as what differs, each whole, in order.
    std::deque<std::string> long_;
    // The last reply written down, which the next is written against; the last one read,
    // which the next read is made from (the same one, once all written has been read).
    WaitingReply lastWritten_;
    WaitingReply lastRead_;
    // The reply read and not yet wholly taken: the count still to take.
    size_t readLeft_ = 0;
    bool readLong_ = false; // its text is the first of long_
    Open open_;
    size_t count_ = 0;
};
