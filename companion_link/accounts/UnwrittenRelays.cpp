/*
 * Keeps a mutex-guarded set of payload end addresses and mirrors its size in an atomic count, so
 * empty() needs no lock.
 */
#include "companion_link/accounts/UnwrittenRelays.h"

#include <algorithm>

void UnwrittenRelays::add(const char* payloadEnd) {
    std::lock_guard<std::mutex> lock(mutex_);
    ends_.insert(payloadEnd);
    count_ = ends_.size();
}

bool UnwrittenRelays::remove(const char* payloadEnd) {
    std::lock_guard<std::mutex> lock(mutex_);
    const bool found = ends_.erase(payloadEnd) > 0;
    count_ = ends_.size();
    return found;
}

void UnwrittenRelays::keepOwn(std::vector<BufferEnd>& ends) const {
    std::lock_guard<std::mutex> lock(mutex_);
    ends.erase(std::remove_if(ends.begin(), ends.end(),
                              [this](const BufferEnd& e) { return ends_.count(e.end) == 0; }),
               ends.end());
}

void UnwrittenRelays::written(const std::vector<BufferEnd>& ends, size_t bytes) {
    std::lock_guard<std::mutex> lock(mutex_);
    for (const BufferEnd& e : ends) {
        // A message is written once the write reaches its buffer's end: with through 100, a write
        // of 99 bytes keeps it and one of 100 removes it.
        if (e.through <= bytes)
            ends_.erase(e.end);
    }
    count_ = ends_.size();
}
