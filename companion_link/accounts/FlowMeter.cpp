#include "companion_link/accounts/FlowMeter.h"

#include <algorithm>

void FlowMeter::start(int64_t nowMs, int64_t windowMs) {
    std::lock_guard<std::mutex> lock(mutex_);
    lastMoveMs_ = nowMs;
    stepMs_ = std::max(kShortestStepMs, windowMs / kStepsPerWindow);
    first_ = 0;
    count_ = 0;
    sample(nowMs);
}

void FlowMeter::moved(size_t bytes, int64_t nowMs) {
    std::lock_guard<std::mutex> lock(mutex_);
    moved_ += bytes;
    lastMoveMs_ = nowMs;
    // The start of holding stays a sample of its own.
    if (count_ > 1 && nowMs - newest().openedMs < stepMs_) {
        newest().atMs = nowMs;
        newest().moved = moved_;
        return;
    }
    sample(nowMs);
}

void FlowMeter::sample(int64_t nowMs) {
    if (count_ == kSamples) {
        first_ = (first_ + 1) % kSamples;
        --count_;
    }
    samples_[(first_ + count_) % kSamples] = {nowMs, nowMs, moved_};
    ++count_;
}

int64_t FlowMeter::stillForMs(int64_t nowMs) const {
    std::lock_guard<std::mutex> lock(mutex_);
    return nowMs > lastMoveMs_ ? nowMs - lastMoveMs_ : 0;
}

const FlowMeter::Sample& FlowMeter::sampleBy(int64_t fromMs) const {
    size_t back = count_ - 1;
    while (back > 0 && samples_[(first_ + back) % kSamples].atMs > fromMs)
        --back;
    return samples_[(first_ + back) % kSamples];
}

bool FlowMeter::movedOverWindow(int64_t nowMs, int64_t windowMs, uint64_t& moved) const {
    std::lock_guard<std::mutex> lock(mutex_);
    const int64_t from = nowMs - windowMs;
    if (count_ == 0 || samples_[first_].atMs > from)
        return false;
    moved = moved_ - sampleBy(from).moved;
    return true;
}

uint64_t FlowMeter::movedWithin(int64_t nowMs, int64_t windowMs) const {
    std::lock_guard<std::mutex> lock(mutex_);
    return count_ == 0 ? 0 : moved_ - sampleBy(nowMs - windowMs).moved;
}
