/*
 * Records one direction's moves in a ring of time-stamped running totals, and keeps a running
 * deficit against a pace. The public methods take the meter's mutex; sample and sampleBy expect it
 * to be held already.
 */
#include "companion_link/accounts/FlowMeter.h"

#include <algorithm>

void FlowMeter::start(int64_t nowMs, int64_t windowMs, size_t bytesPerSecond) {
    std::lock_guard<std::mutex> lock(mutex_);
    lastMoveMs_ = nowMs;
    // The step is a 40th of the window, never under 10 ms: a 2000 ms window gives 50 ms steps, and
    // a 200 ms window gives 10 ms.
    stepMs_ = std::max(kShortestStepMs, windowMs / kStepsPerWindow);
    bytesPerSecond_ = bytesPerSecond;
    behindAtLastMove_ = 0;
    first_ = 0;
    count_ = 0;
    sample(nowMs);
}

void FlowMeter::moved(size_t bytes, int64_t nowMs) {
    std::lock_guard<std::mutex> lock(mutex_);
    // With a pace of 1000 B/s, 500 ms since the last move and 100 already behind, 600 is owed; a
    // move of 700 brings it to 0, not below.
    const uint64_t behind = behindAtLastMove_ + paceOwedSince(nowMs);
    behindAtLastMove_ = behind > bytes ? behind - bytes : 0;
    moved_ += bytes;
    lastMoveMs_ = std::max(lastMoveMs_, nowMs);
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
    // Both times start at nowMs, and moved_ already includes any move that opened this sample.
    samples_[(first_ + count_) % kSamples] = {nowMs, nowMs, moved_};
    ++count_;
}

int64_t FlowMeter::stillForMs(int64_t nowMs) const {
    std::lock_guard<std::mutex> lock(mutex_);
    return nowMs > lastMoveMs_ ? nowMs - lastMoveMs_ : 0;
}

const FlowMeter::Sample& FlowMeter::sampleBy(int64_t fromMs) const {
    size_t back = count_ - 1;
    // Walks back from the newest, and stops at the oldest even when it is later than fromMs.
    while (back > 0 && samples_[(first_ + back) % kSamples].atMs > fromMs)
        --back;
    return samples_[(first_ + back) % kSamples];
}

uint64_t FlowMeter::movedWithin(int64_t nowMs, int64_t windowMs) const {
    std::lock_guard<std::mutex> lock(mutex_);
    return count_ == 0 ? 0 : moved_ - sampleBy(nowMs - windowMs).moved;
}

uint64_t FlowMeter::paceOwedSince(int64_t nowMs) const {
    return nowMs > lastMoveMs_ ? bytesPerSecond_ * uint64_t(nowMs - lastMoveMs_) / 1000 : 0;
}

uint64_t FlowMeter::behindPace(int64_t nowMs) const {
    std::lock_guard<std::mutex> lock(mutex_);
    return behindAtLastMove_ + paceOwedSince(nowMs);
}
