#include "companion_link/FlowMeter.h"

void FlowMeter::start(int64_t nowMs) {
    std::lock_guard<std::mutex> lock(mutex_);
    lastMoveMs_ = nowMs;
    sampleCount_ = 0;
    spacingMs_ = kFirstSpacingMs;
    sample(nowMs);
}

void FlowMeter::moved(size_t bytes, int64_t nowMs) {
    std::lock_guard<std::mutex> lock(mutex_);
    moved_ += bytes;
    lastMoveMs_ = nowMs;
    if (sampleCount_ == 0 || nowMs - samples_[sampleCount_ - 1].atMs >= spacingMs_)
        sample(nowMs);
}

void FlowMeter::sample(int64_t nowMs) {
    if (sampleCount_ == kSamples) {
        for (size_t i = 1; i < kSamples / 2; ++i)
            samples_[i] = samples_[2 * i];
        sampleCount_ = kSamples / 2;
        spacingMs_ *= 2;
    }
    samples_[sampleCount_++] = {nowMs, moved_};
}

int64_t FlowMeter::stillForMs(int64_t nowMs) const {
    std::lock_guard<std::mutex> lock(mutex_);
    return nowMs > lastMoveMs_ ? nowMs - lastMoveMs_ : 0;
}

bool FlowMeter::movedOverWindow(int64_t nowMs, int64_t windowMs, uint64_t& moved) const {
    std::lock_guard<std::mutex> lock(mutex_);
    const int64_t from = nowMs - windowMs;
    if (sampleCount_ == 0 || samples_[0].atMs > from)
        return false;
    // The newest sample taken by the window's start: what moved between it and the start
    // counts too, so the figure may be a little high, never low.
    size_t at = sampleCount_ - 1;
    while (samples_[at].atMs > from)
        --at;
    moved = moved_ - samples_[at].moved;
    return true;
}
