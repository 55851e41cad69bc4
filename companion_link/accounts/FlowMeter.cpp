#include "companion_link/accounts/FlowMeter.h"

#include <algorithm>

void FlowMeter::start(int64_t nowMs, int64_t windowMs) {
    std::lock_guard<std::mutex> lock(mutex_);
    lastMoveMs_ = nowMs;
    startMs_ = nowMs;
    stepMs_ = std::max(kShortestStepMs, windowMs / kStepsPerWindow);
    first_ = 0;
    count_ = 0;
    sample(nowMs);
}

void FlowMeter::moved(size_t bytes, int64_t nowMs) {
    std::lock_guard<std::mutex> lock(mutex_);
    moved_ += bytes;
    lastMoveMs_ = nowMs;
    if (count_ == 0 || nowMs - newest().atMs >= stepMs_)
        sample(nowMs);
}

void FlowMeter::sample(int64_t nowMs) {
    if (count_ == kSamples) {
        first_ = (first_ + 1) % kSamples;
        --count_;
    }
    samples_[(first_ + count_) % kSamples] = {nowMs, moved_};
    ++count_;
}

int64_t FlowMeter::stillForMs(int64_t nowMs) const {
    std::lock_guard<std::mutex> lock(mutex_);
    return nowMs > lastMoveMs_ ? nowMs - lastMoveMs_ : 0;
}

bool FlowMeter::movedOverWindow(int64_t nowMs, int64_t windowMs, uint64_t& moved) const {
    std::lock_guard<std::mutex> lock(mutex_);
    const int64_t from = nowMs - windowMs;
    if (count_ == 0 || samples_[first_].atMs > from)
        return false;
    // The newest sample taken by the window's start. Bytes that moved after it and before
    // the start count too; they moved within a step of it, or another sample would have
    // been taken at their move.
    size_t back = count_ - 1;
    while (samples_[(first_ + back) % kSamples].atMs > from)
        --back;
    moved = moved_ - samples_[(first_ + back) % kSamples].moved;
    return true;
}
