// Who holds the others out, judged by the link's own limits on a meter fed as a client's
// bytes would move: a reader above the pace that takes its bytes in bursts, each burst up to
// a second late, never does in a minute; one that takes a byte every 2.9 s after a burst
// (never still for the stall time) does, and so in the end does one that keeps a little
// below the pace. Time here is the meter's own argument, so a minute takes moments.
#include <gtest/gtest.h>

#include <cstdint>
#include <string>

#include "companion_link/accounts/FlowMeter.h"
#include "companion_link/accounts/HoldingPace.h"

namespace {

constexpr size_t kMB = 1000 * 1000;
constexpr size_t kPart = 64 * 1024;            // a part of a write, which counts when it has gone
constexpr uint64_t kReadsPerSecond = 20 * kMB; // how fast a burst is taken
constexpr size_t kHeld = 50 * kMB;             // its senders keep its queue full
constexpr int64_t kCheckEveryMs = 10;

struct ReaderCase {
    const char* name;
    size_t burst;      // taken every `periodMs`, as fast as it comes
    int64_t periodMs;  // 0: steadily, `burst` bytes a second in parts
    int64_t latestMs;  // how late a burst may come
    int64_t trickleMs; // after the first burst only a byte every so often; 0: none
    int64_t runMs;
    bool heldOut; // found holding the others out within `runMs`
};

// How late the burst `k` is: by turns on time and as late as it may be (the longest gap
// between bursts, then the shortest), or spread over the lateness by a fixed sequence.
int64_t lateness(int k, int64_t latestMs, bool byTurns) {
    if (byTurns)
        return k % 2 == 0 ? 0 : latestMs;
    const uint32_t mixed = uint32_t(k) * 2654435761u;
    return latestMs == 0 ? 0 : int64_t(mixed >> 8) % (latestMs + 1);
}

// Feeds `meter` as the reader of `c` takes its bytes and returns when it was first found
// holding the others out (checked every kCheckEveryMs), or -1 if it never was.
int64_t firstHeldOutMs(const ReaderCase& c, bool byTurns) {
    FlowMeter meter;
    startHolding(meter, 0);
    // The next move: its time and size.
    int k = 0;
    int64_t burstAtMs = lateness(0, c.latestMs, byTurns);
    size_t leftOfBurst = c.burst;
    int64_t nextMoveMs = burstAtMs;
    for (int64_t now = 0; now <= c.runMs; now += kCheckEveryMs) {
        while (nextMoveMs <= now) {
            if (c.periodMs == 0) { // steadily
                meter.moved(kPart, nextMoveMs);
                nextMoveMs += int64_t(1000 * kPart / c.burst);
                continue;
            }
            if (leftOfBurst == 0) {
                if (c.trickleMs > 0) {
                    meter.moved(1, nextMoveMs);
                    nextMoveMs += c.trickleMs;
                    continue;
                }
                ++k;
                burstAtMs = k * c.periodMs + lateness(k, c.latestMs, byTurns);
                leftOfBurst = c.burst;
                nextMoveMs = burstAtMs;
                continue;
            }
            const size_t part = std::min(kPart, leftOfBurst);
            meter.moved(part, nextMoveMs);
            leftOfBurst -= part;
            nextMoveMs += int64_t(1000 * part / kReadsPerSecond);
            if (leftOfBurst == 0 && c.trickleMs > 0)
                nextMoveMs += c.trickleMs;
        }
        if (holdsOthersOut(meter, kHeld, now))
            return now;
    }
    return -1;
}

class ReaderAtItsPace : public ::testing::TestWithParam<ReaderCase> {};

TEST_P(ReaderAtItsPace, HoldsTheOthersOutOnlyBelowThePace) {
    const ReaderCase& c = GetParam();
    for (bool byTurns : {true, false}) {
        SCOPED_TRACE(byTurns ? "late by turns" : "late by a spread");
        const int64_t foundAt = firstHeldOutMs(c, byTurns);
        if (c.heldOut) {
            EXPECT_GE(foundAt, 0);
        } else {
            EXPECT_EQ(foundAt, -1) << "found holding the others out at " << foundAt << " ms";
        }
    }
}

INSTANTIATE_TEST_SUITE_P(
    Readers, ReaderAtItsPace,
    ::testing::Values(
        // Above the pace of 500,000 bytes a second, for a minute.
        ReaderCase{"Bursts2_6MBEvery5sUpTo1sLate", 2600 * 1000, 5000, 1000, 0, 60'000, false},
        ReaderCase{"Bursts3MBEvery5sUpTo1sLate", 3 * kMB, 5000, 1000, 0, 60'000, false},
        ReaderCase{"Bursts4MBEvery2sUpTo1sLate", 4 * kMB, 2000, 1000, 0, 60'000, false},
        ReaderCase{"Steadily600KBps", 600 * 1000, 0, 0, 0, 60'000, false},
        // Never still for the stall time, yet taking nothing.
        ReaderCase{"AByteEvery2_9sAfterABurst", 2600 * 1000, 5000, 0, 2900, 60'000, true},
        // Below the pace, a little or far: never for good.
        ReaderCase{"Bursts2_2MBEvery5sUpTo1sLate", 2200 * 1000, 5000, 1000, 0, 120'000, true},
        ReaderCase{"Steadily450KBps", 450 * 1000, 0, 0, 0, 120'000, true},
        ReaderCase{"Steadily50KBps", 50 * 1000, 0, 0, 0, 10'000, true}),
    [](const ::testing::TestParamInfo<ReaderCase>& info) { return info.param.name; });

// A reader that takes nothing at all is stalled after the stall time, as soon as before;
// one that took a burst and then nothing, once the burst has left the window and the
// lateness.
TEST(HoldingPace, AReaderThatTakesNothingIsFoundAtTheStallTime) {
    FlowMeter meter;
    startHolding(meter, 0);
    EXPECT_FALSE(holdsOthersOut(meter, kHeld, 2990));
    EXPECT_TRUE(holdsOthersOut(meter, kHeld, 3000));
    EXPECT_FALSE(holdsOthersOut(meter, 0, 3000)); // holding nothing, it holds no one out

    FlowMeter afterBurst;
    startHolding(afterBurst, 0);
    for (size_t moved = 0; moved < 3 * kMB; moved += kPart)
        afterBurst.moved(kPart, 10);
    EXPECT_FALSE(holdsOthersOut(afterBurst, kHeld, 6900));
    EXPECT_TRUE(holdsOthersOut(afterBurst, kHeld, 7500));
}

} // namespace
