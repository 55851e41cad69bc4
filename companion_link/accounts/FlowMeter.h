// How fast the bytes of one direction of a connection move while it holds something: when
// a byte last moved, and how many moved over the last few seconds. Tells a connection
// that holds memory and makes no progress (stalled) or too little (slow) from one that
// keeps up, whatever it holds and however long it has held.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <mutex>

class FlowMeter {
  public:
    // Holding began at `nowMs`: the stall and the window start here. Its pace will be asked
    // over the last `windowMs`.
    void start(int64_t nowMs, int64_t windowMs);
    // `bytes` moved at `nowMs`.
    void moved(size_t bytes, int64_t nowMs);

    // How long no byte has moved (since the start of holding if none has).
    int64_t stillForMs(int64_t nowMs) const;
    // What moved over the last `windowMs`, and at most one step (a 40th of the window given
    // at start) before it: a little high, never low, whatever came before. Nothing when it
    // has not held that long, nor when its samples no longer reach back that far (which
    // only a window longer than the one given at start can find).
    bool movedOverWindow(int64_t nowMs, int64_t windowMs, uint64_t& moved) const;

    static constexpr int64_t kStepsPerWindow = 40;

  private:
    struct Sample {
        int64_t atMs;
        uint64_t moved; // all that moved until then
    };
    static constexpr int64_t kShortestStepMs = 10;
    // At least one step apart, so they reach back over the window and a step more.
    static constexpr size_t kSamples = 64;
    static_assert(kSamples > kStepsPerWindow + 1);

    void sample(int64_t nowMs);
    const Sample& newest() const { return samples_[(first_ + count_ - 1) % kSamples]; }

    mutable std::mutex mutex_;
    uint64_t moved_ = 0;
    int64_t lastMoveMs_ = 0;
    int64_t startMs_ = 0;
    int64_t stepMs_ = kShortestStepMs;
    // A ring, oldest first: the first taken when holding began, then one whenever bytes
    // move a step or more after the newest. When full, the oldest goes.
    std::array<Sample, kSamples> samples_{};
    size_t first_ = 0;
    size_t count_ = 0;
};
