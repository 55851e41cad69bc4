// How fast the bytes of one direction of a connection move while it holds something: when
// a byte last moved, and how many moved over the last few seconds. Tells a connection
// that holds memory and makes no progress (stalled) or too little (slow) from one that
// keeps up, whatever it holds.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <mutex>

class FlowMeter {
  public:
    // Holding began at `nowMs`: the stall and the window start here.
    void start(int64_t nowMs);
    // `bytes` moved at `nowMs`.
    void moved(size_t bytes, int64_t nowMs);

    // How long no byte has moved (since the start of holding if none has).
    int64_t stillForMs(int64_t nowMs) const;
    // What moved over the last `windowMs`; nothing when it has not held that long.
    bool movedOverWindow(int64_t nowMs, int64_t windowMs, uint64_t& moved) const;

  private:
    struct Sample {
        int64_t atMs;
        uint64_t moved; // all that moved until then
    };
    static constexpr int64_t kFirstSpacingMs = 125;
    static constexpr size_t kSamples = 64;

    void sample(int64_t nowMs);

    mutable std::mutex mutex_;
    uint64_t moved_ = 0;
    int64_t lastMoveMs_ = 0;
    // Oldest first, the first taken when holding began. When they fill up, every other one
    // goes and they are taken half as often: they always reach back to the start.
    std::array<Sample, kSamples> samples_{};
    size_t sampleCount_ = 0;
    int64_t spacingMs_ = kFirstSpacingMs;
};
