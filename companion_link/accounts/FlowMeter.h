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
    // The same, or what moved since holding began when that is within the window. (Past
    // the samples, which only a window longer than the one given at start can reach, what
    // moved since the oldest.)
    uint64_t movedWithin(int64_t nowMs, int64_t windowMs) const;

    static constexpr int64_t kStepsPerWindow = 40;

  private:
    // The moves of one step at most: from `openedMs`, its first move (or the start of
    // holding), to `atMs`, its last so far.
    struct Sample {
        int64_t openedMs;
        int64_t atMs;
        uint64_t moved; // all that moved until `atMs`
    };
    static constexpr int64_t kShortestStepMs = 10;
    // Opened at least one step apart, so they reach back over the window and a step more.
    static constexpr size_t kSamples = 64;
    static_assert(kSamples > kStepsPerWindow + 2);

    void sample(int64_t nowMs);
    Sample& newest() { return samples_[(first_ + count_ - 1) % kSamples]; }
    // The newest sample whose last move was by `fromMs`, or the oldest when none was.
    // Bytes that moved after it and by `fromMs` moved in the next sample, which opened
    // within a step before `fromMs`. Only with samples.
    const Sample& sampleBy(int64_t fromMs) const;

    mutable std::mutex mutex_;
    uint64_t moved_ = 0;
    int64_t lastMoveMs_ = 0;
    int64_t stepMs_ = kShortestStepMs;
    // A ring, oldest first: the first taken when holding began, with no move in it; then
    // one opened whenever bytes move a step or more after the newest opened, which takes
    // the moves until then. When full, the oldest goes.
    std::array<Sample, kSamples> samples_{};
    size_t first_ = 0;
    size_t count_ = 0;
};
