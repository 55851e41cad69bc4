// How fast the bytes of one direction of a connection move while it holds something: when
// a byte last moved, how many moved over the last few seconds, and how far it has fallen
// behind a pace. Tells a connection that holds memory and makes no progress (stalled) or
// too little (slow) from one that keeps up, whatever it holds and however long it has held.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <mutex>

class FlowMeter {
  public:
    // Holding began at `nowMs`: the stall, the window and the fall behind `bytesPerSecond`
    // start here. What moved will be asked over the last `windowMs`.
    void start(int64_t nowMs, int64_t windowMs, size_t bytesPerSecond);
    // `bytes` moved at `nowMs`.
    void moved(size_t bytes, int64_t nowMs);

    // How long no byte has moved (since the start of holding if none has).
    int64_t stillForMs(int64_t nowMs) const;
    // What moved over the last `windowMs`, and at most one step (a 40th of the window given
    // at start) before it: a little high, never low, whatever came before; what moved since
    // holding began when that is within the window. (Past the samples, which only a window
    // longer than the one given at start can reach, what moved since the oldest.)
    uint64_t movedWithin(int64_t nowMs, int64_t windowMs) const;
    // How far it is behind the pace: the most by which what moved over a stretch that ends
    // now fell short of the pace's worth for that stretch, over every stretch since holding
    // began. It grows at the pace while nothing moves, and each move pays it off, never
    // below nothing: moving ahead of the pace is not saved up for later.
    uint64_t behindPace(int64_t nowMs) const;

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
    // What the pace adds to the fall behind from `lastMoveMs_` to `nowMs`.
    uint64_t paceOwedSince(int64_t nowMs) const;

    mutable std::mutex mutex_;
    uint64_t moved_ = 0;
    int64_t lastMoveMs_ = 0;
    int64_t stepMs_ = kShortestStepMs;
    uint64_t bytesPerSecond_ = 0;
    uint64_t behindAtLastMove_ = 0;
    // A ring, oldest first: the first taken when holding began, with no move in it; then
    // one opened whenever bytes move a step or more after the newest opened, which takes
    // the moves until then. When full, the oldest goes.
    std::array<Sample, kSamples> samples_{};
    size_t first_ = 0;
    size_t count_ = 0;
};
