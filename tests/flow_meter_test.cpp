// The pace a connection is judged by is what moved over the last window (and at most one
// step before it), however long it held at another pace before: a reader that slows down
// after hours is found slow as soon as after seconds. Time here is the meter's own
// argument, so hours of holding take moments.
#include <gtest/gtest.h>

#include <deque>
#include <string>
#include <utility>

#include "companion_link/accounts/FlowMeter.h"

namespace {

constexpr int64_t kPartMs = 64;
constexpr size_t kFastPart = 64 * 1024;         // each 64 ms: 1 MB/s
constexpr size_t kSlowPart = 640;               // each 64 ms: 10 KB/s
constexpr uint64_t kSlowPerSecond = 500 * 1000; // the link's slow pace

// A meter fed by a reader that takes a part every kPartMs, with what it took kept for as
// long as the window and a step reach back, to say what really moved.
class PacedReader {
  public:
    explicit PacedReader(int64_t windowMs)
        : windowMs_(windowMs), stepMs_(windowMs / FlowMeter::kStepsPerWindow) {
        meter_.start(0, windowMs, kSlowPerSecond);
    }

    void take(size_t part) {
        now_ += kPartMs;
        meter_.moved(part, now_);
        moves_.emplace_back(now_, part);
        while (moves_.front().first <= now_ - windowMs_ - stepMs_)
            moves_.pop_front();
    }

    // What the meter says moved over the window, checked against what did: at least all
    // that moved within it, at most that and what moved a step before it. The first figure
    // out of those bounds is kept for the test to report.
    uint64_t checkedMovedWithin() {
        const uint64_t figure = meter_.movedWithin(now_, windowMs_);
        uint64_t within = 0, withStep = 0;
        for (const auto& [at, bytes] : moves_) {
            withStep += bytes;
            if (at > now_ - windowMs_)
                within += bytes;
        }
        if (firstWrong_.empty() && (figure < within || figure > withStep))
            firstWrong_ = "at " + std::to_string(now_) + " ms: " + std::to_string(figure) +
                          " for " + std::to_string(within) + " to " + std::to_string(withStep) +
                          " bytes";
        return figure;
    }
    const std::string& firstWrongFigure() const { return firstWrong_; }

    bool slow() { return checkedMovedWithin() < kSlowPerSecond * windowMs_ / 1000; }

    const FlowMeter& meter() const { return meter_; }
    int64_t now() const { return now_; }
    int64_t stepMs() const { return stepMs_; }

  private:
    FlowMeter meter_;
    const int64_t windowMs_;
    const int64_t stepMs_;
    int64_t now_ = 0;
    std::deque<std::pair<int64_t, size_t>> moves_;
    std::string firstWrong_;
};

TEST(FlowMeter, AReaderThatSlowsDownIsFoundSlowWithinTheWindowHoweverLongItKeptUp) {
    struct Case {
        const char* name;
        int64_t windowMs;
        int64_t keptUpMs;
    } cases[] = {{"10 s", 5000, 10'000},    {"60 s", 5000, 60'000},
                 {"600 s", 5000, 600'000},  {"1 h", 5000, 3'600'000},
                 {"4 h", 5000, 14'400'000}, {"1 h, a 2 s window", 2000, 3'600'000}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        PacedReader reader(c.windowMs);
        // Before the window has passed, all that moved since holding began.
        while (reader.now() + kPartMs < c.windowMs) {
            reader.take(kFastPart);
            EXPECT_EQ(reader.meter().movedWithin(reader.now(), c.windowMs),
                      kFastPart * uint64_t(reader.now() / kPartMs));
        }
        while (reader.now() < c.keptUpMs) {
            reader.take(kFastPart);
            if (reader.now() >= c.windowMs && reader.now() % 1024 == 0) {
                ASSERT_FALSE(reader.slow()) << "at " << reader.now() << " ms";
            }
        }
        const int64_t slowedAt = reader.now();
        while (!reader.slow() && reader.now() < slowedAt + 4 * c.windowMs)
            reader.take(kSlowPart);
        EXPECT_LE(reader.now() - slowedAt, c.windowMs + reader.stepMs() + kPartMs);
        EXPECT_EQ(reader.firstWrongFigure(), "");
    }
}

// What moved in a burst is counted as long as the burst lies within the window, and no
// longer, whatever moves or does not after it: a client that took a burst and then waits
// is judged by the burst only while it is in the window.
TEST(FlowMeter, ABurstCountsWhileItIsWithinTheWindowOnly) {
    constexpr int64_t kWindowMs = 5000;
    constexpr int64_t kStepMs = kWindowMs / FlowMeter::kStepsPerWindow;
    struct Case {
        const char* name;
        int64_t burstAtMs;   // ten moves of 300 KB, 5 ms apart
        int64_t trickleAtMs; // a move of 1 byte later on; 0 for none
    } cases[] = {{"a burst at the start, then nothing", 0, 0},
                 {"a burst later, then nothing", 7000, 0},
                 {"a burst, then a byte", 1000, 9000}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        FlowMeter meter;
        meter.start(0, kWindowMs, kSlowPerSecond);
        for (int i = 0; i < 10; ++i)
            meter.moved(300 * 1000, c.burstAtMs + 5 * i);
        const int64_t burstEndMs = c.burstAtMs + 45;
        uint64_t trickled = 0;
        for (int64_t now = burstEndMs; now < burstEndMs + 2 * kWindowMs; now += 7) {
            if (c.trickleAtMs > 0 && now >= c.trickleAtMs && trickled == 0) {
                meter.moved(1, now);
                trickled = 1;
            }
            const uint64_t within = meter.movedWithin(now, kWindowMs);
            if (now < burstEndMs + kWindowMs) {
                ASSERT_EQ(within, 3 * 1000 * 1000 + trickled) << "at " << now << " ms";
            } else if (now > burstEndMs + kWindowMs + kStepMs) {
                ASSERT_EQ(within, trickled) << "at " << now << " ms";
            }
        }
    }
}

} // namespace
