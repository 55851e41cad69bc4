#include "companion_link/routing/WaitingReplyQueue.h"

#include <algorithm>
#include <cstring>

namespace {

// The size of a block of written replies.
constexpr size_t kBlock = 4096;
// A text longer than this is kept whole: comparing and copying it would cost more than
// it saves.
constexpr size_t kLongText = 4096;
// What the heap adds to each allocation (MinGW's heap on 64-bit Windows: a 16-byte header,
// sizes rounded up to 16).
constexpr size_t kHeapHeader = 16;
// The most bytes a number takes written down.
constexpr size_t kNumberBytes = 10;

enum Flags : unsigned char { kBounce = 1, kSameTo = 2, kLong = 4 };

size_t allocation(size_t bytes) {
    return (bytes + kHeapHeader + 15) / 16 * 16;
}

size_t heapBytes(const WaitingReply& reply) {
    return textHeapBytes(reply.to) + textHeapBytes(reply.text);
}

// What a deque of `count` elements of `size` bytes holds besides them: its nodes of 512
// bytes (or of one element) and its map of node pointers.
size_t dequeBytes(size_t count, size_t size) {
    const size_t perNode = size < 512 ? 512 / size : 1;
    const size_t nodes = count / perNode + 1;
    return nodes * allocation(perNode * size) + allocation((nodes + 8) * sizeof(void*));
}

bool isLong(const WaitingReply& reply) {
    return reply.text.size() > kLongText;
}

// What writing `reply` down takes at most.
size_t writtenBound(const WaitingReply& reply) {
    return 1 + 2 * kNumberBytes + reply.to.size() + 4 * kNumberBytes +
           (isLong(reply) ? 0 : reply.text.size());
}

} // namespace

size_t textHeapBytes(const std::string& text) {
    static const size_t inPlace = std::string().capacity();
    return text.capacity() > inPlace ? allocation(text.capacity() + 1) : 0;
}

size_t WaitingReplyQueue::costBound(const WaitingReply& reply) const {
    // The reply itself, held open; the one open before it, written down (a block more, and
    // room in the deques, at most).
    size_t bound = heapBytes(reply) + allocation(kBlock) + allocation(512);
    if (open_.count > 0)
        bound += writtenBound(open_.reply) + (isLong(open_.reply) ? sizeof(std::string) : 0);
    return bound;
}

void WaitingReplyQueue::push(WaitingReply reply) {
    ++count_;
    if (open_.count > 0 && !isLong(reply) && !isLong(open_.reply) &&
        reply.bounce == open_.reply.bounce && reply.to == open_.reply.to &&
        reply.text == open_.reply.text) {
        ++open_.count;
        return;
    }
    if (open_.count > 0)
        writeDown();
    open_.reply = std::move(reply);
    open_.count = 1;
}

void WaitingReplyQueue::writeDown() {
    WaitingReply& reply = open_.reply;
    const bool longText = isLong(reply);
    const bool sameTo = reply.to == lastWritten_.to;
    putByte((reply.bounce ? kBounce : 0) | (sameTo ? kSameTo : 0) | (longText ? kLong : 0));
    if (!sameTo) {
        putNumber(reply.to.size());
        putText(reply.to, 0, reply.to.size());
    }
    if (longText) {
        long_.push_back(std::move(reply.text));
        reply.text.clear();
    } else {
        // What differs from the last one: all but their common start and end.
        const std::string& last = lastWritten_.text;
        const size_t common = std::min(last.size(), reply.text.size());
        size_t prefix = 0;
        while (prefix < common && last[prefix] == reply.text[prefix])
            ++prefix;
        size_t suffix = 0;
        while (suffix < common - prefix &&
               last[last.size() - 1 - suffix] == reply.text[reply.text.size() - 1 - suffix])
            ++suffix;
        const size_t middle = reply.text.size() - prefix - suffix;
        putNumber(prefix);
        putNumber(suffix);
        putNumber(middle);
        putText(reply.text, prefix, middle);
    }
    putNumber(open_.count);
    // A long text is not written against: the next is written whole.
    lastWritten_ = std::move(reply);
    open_ = Open{};
}

void WaitingReplyQueue::putByte(unsigned char byte) {
    if (blocks_.empty() || writeAt_ == kBlock) {
        blocks_.push_back(std::make_unique<char[]>(kBlock));
        writeAt_ = 0;
    }
    blocks_.back()[writeAt_++] = static_cast<char>(byte);
    ++written_;
}

void WaitingReplyQueue::putNumber(size_t number) {
    while (number >= 0x80) {
        putByte(static_cast<unsigned char>(number | 0x80));
        number >>= 7;
    }
    putByte(static_cast<unsigned char>(number));
}

void WaitingReplyQueue::putText(const std::string& text, size_t from, size_t length) {
    while (length > 0) {
        if (blocks_.empty() || writeAt_ == kBlock) {
            blocks_.push_back(std::make_unique<char[]>(kBlock));
            writeAt_ = 0;
        }
        const size_t part = std::min(length, kBlock - writeAt_);
        std::memcpy(blocks_.back().get() + writeAt_, text.data() + from, part);
        writeAt_ += part;
        written_ += part;
        from += part;
        length -= part;
    }
}

unsigned char WaitingReplyQueue::getByte() {
    const unsigned char byte = static_cast<unsigned char>(blocks_.front()[readAt_++]);
    --written_;
    // A block goes once read to its end, or once all written has been read.
    if (readAt_ == kBlock || written_ == 0) {
        blocks_.pop_front();
        readAt_ = 0;
    }
    return byte;
}

size_t WaitingReplyQueue::getNumber() {
    size_t number = 0;
    for (unsigned shift = 0;; shift += 7) {
        const unsigned char byte = getByte();
        number |= size_t(byte & 0x7F) << shift;
        if ((byte & 0x80) == 0)
            return number;
    }
}

void WaitingReplyQueue::readNext() {
    const unsigned char flags = getByte();
    lastRead_.bounce = (flags & kBounce) != 0;
    if ((flags & kSameTo) == 0) {
        std::string to(getNumber(), '\0');
        for (char& c : to)
            c = static_cast<char>(getByte());
        lastRead_.to = std::move(to);
    }
    if ((flags & kLong) != 0) {
        lastRead_.text.clear();
        readLong_ = true;
    } else {
        const size_t prefix = getNumber();
        const size_t suffix = getNumber();
        const size_t middle = getNumber();
        std::string text;
        text.reserve(prefix + middle + suffix);
        text.append(lastRead_.text, 0, prefix);
        for (size_t i = 0; i < middle; ++i)
            text.push_back(static_cast<char>(getByte()));
        text.append(lastRead_.text, lastRead_.text.size() - suffix, suffix);
        lastRead_.text = std::move(text);
        readLong_ = false;
    }
    readLeft_ = getNumber();
}

WaitingReply WaitingReplyQueue::take() {
    WaitingReply reply = takeOne();
    if (--count_ == 0) {
        // Nothing left to write against nor read from: their memory goes too.
        for (WaitingReply* last : {&lastWritten_, &lastRead_}) {
            std::string().swap(last->to);
            std::string().swap(last->text);
        }
    }
    return reply;
}

WaitingReply WaitingReplyQueue::takeOne() {
    if (readLeft_ == 0 && written_ == 0) {
        // The open one: all written has been read.
        if (--open_.count > 0)
            return open_.reply;
        WaitingReply reply = std::move(open_.reply);
        open_ = Open{};
        // The next written is written against it, and so read.
        lastWritten_.bounce = reply.bounce;
        lastWritten_.to = reply.to;
        lastWritten_.text = isLong(reply) ? std::string() : reply.text;
        lastRead_ = lastWritten_;
        return reply;
    }
    if (readLeft_ == 0)
        readNext();
    --readLeft_;
    if (readLong_) {
        WaitingReply reply{lastRead_.bounce, lastRead_.to, std::move(long_.front())};
        long_.pop_front();
        return reply;
    }
    return lastRead_;
}

size_t WaitingReplyQueue::bytes() const {
    size_t bytes = sizeof(*this) + blocks_.size() * allocation(kBlock) +
                   dequeBytes(blocks_.size(), sizeof(blocks_.front())) +
                   dequeBytes(long_.size(), sizeof(std::string)) + heapBytes(lastWritten_) +
                   heapBytes(lastRead_) + heapBytes(open_.reply);
    for (const std::string& text : long_)
        bytes += textHeapBytes(text);
    return bytes;
}
