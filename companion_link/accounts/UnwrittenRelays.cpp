#include "companion_link/accounts/UnwrittenRelays.h"

#include <algorithm>
#include <iterator>

namespace {

std::atomic<size_t> g_keptTotal{0};

size_t keptCost(const UnwrittenRelays::Written& message) {
    return message.payload.capacity() + kKeptOverhead;
}

} // namespace

UnwrittenRelays::~UnwrittenRelays() {
    for (const Written& message : kept_)
        g_keptTotal -= keptCost(message);
}

size_t UnwrittenRelays::keptTotal() {
    return g_keptTotal.load();
}

void UnwrittenRelays::add(const char* payloadEnd) {
    std::lock_guard<std::mutex> lock(mutex_);
    unwritten_.insert(payloadEnd);
    count_ = unwritten_.size();
}

bool UnwrittenRelays::remove(const char* payloadEnd) {
    std::lock_guard<std::mutex> lock(mutex_);
    bool untaken = unwritten_.erase(payloadEnd) > 0;
    count_ = unwritten_.size();
    auto written = writtenAt_.find(payloadEnd);
    if (written != writtenAt_.end()) {
        untaken = untaken || mayStillBeBuffered(written->second);
        writtenAt_.erase(written);
    }
    return untaken;
}

void UnwrittenRelays::keepOwn(std::vector<BufferEnd>& ends) const {
    std::lock_guard<std::mutex> lock(mutex_);
    ends.erase(std::remove_if(ends.begin(), ends.end(),
                              [this](const BufferEnd& e) { return unwritten_.count(e.end) == 0; }),
               ends.end());
}

void UnwrittenRelays::written(const std::vector<BufferEnd>& ends, size_t bytes, uint64_t before) {
    std::lock_guard<std::mutex> lock(mutex_);
    for (const BufferEnd& e : ends) {
        if (e.through <= bytes && unwritten_.erase(e.end) > 0)
            writtenAt_[e.end] = before + e.through;
    }
    count_ = unwritten_.size();
    written_ = std::max(written_, before + bytes);
    while (!kept_.empty() && !mayStillBeBuffered(kept_.front().endsAt)) {
        g_keptTotal -= keptCost(kept_.front());
        kept_.pop_front();
    }
}

std::optional<uint64_t> UnwrittenRelays::freed(const char* payloadEnd) {
    std::lock_guard<std::mutex> lock(mutex_);
    if (unwritten_.erase(payloadEnd) > 0)
        count_ = unwritten_.size();
    auto written = writtenAt_.find(payloadEnd);
    if (written == writtenAt_.end())
        return std::nullopt;
    const uint64_t endsAt = written->second;
    writtenAt_.erase(written);
    if (!mayStillBeBuffered(endsAt))
        return std::nullopt;
    return endsAt;
}

void UnwrittenRelays::keep(Written message) {
    const size_t cost = keptCost(message);
    size_t before = g_keptTotal.load();
    do {
        if (before + cost > kKeptTotal)
            return;
    } while (!g_keptTotal.compare_exchange_weak(before, before + cost));
    std::lock_guard<std::mutex> lock(mutex_);
    kept_.push_back(std::move(message));
}

std::vector<UnwrittenRelays::Written> UnwrittenRelays::takeKept() {
    std::lock_guard<std::mutex> lock(mutex_);
    std::vector<Written> all(std::make_move_iterator(kept_.begin()),
                             std::make_move_iterator(kept_.end()));
    kept_.clear();
    for (const Written& message : all)
        g_keptTotal -= keptCost(message);
    return all;
}
