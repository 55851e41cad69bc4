// What the benchmarks share to time things: elapsed milliseconds, nearest-rank percentiles
// and their table row, and the simulator console's loop that times focus notifications and
// the host timer's ticks. Header only: every bench/*.cpp is a program of its own.
#pragma once

#include <windows.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <functional>
#include <optional>
#include <thread>
#include <vector>

#include "controller/HostState.h"

namespace benchsupport {

using Clock = std::chrono::steady_clock;

inline double msSince(Clock::time_point start, Clock::time_point end = Clock::now()) {
    return std::chrono::duration<double, std::milli>(end - start).count();
}

// The nearest-rank percentile `p` (0 to 1) of `values`; 0 when there are none.
inline double rank(std::vector<double> values, double p) {
    if (values.empty())
        return 0;
    std::sort(values.begin(), values.end());
    size_t r = size_t(p * double(values.size()) + 0.999999);
    return values[std::min(values.size(), std::max<size_t>(r, 1)) - 1];
}

// A row of a table whose columns are count, p50, p99 and max in ms, to standard error.
inline void printPercentileRow(int labelWidth, const char* label, const std::vector<double>& ms) {
    std::fprintf(stderr, "%-*s %6zu %10.1f %10.1f %10.1f\n", labelWidth, label, ms.size(),
                 rank(ms, 0.5), rank(ms, 0.99), rank(ms, 1.0));
}

// Handles every message waiting for this thread, as the console does before a typed
// command, adding how long each of the host timer's ticks took to `ticks`.
inline void dispatchWaiting(std::vector<double>& ticks) {
    MSG msg;
    while (PeekMessageW(&msg, nullptr, 0, 0, PM_REMOVE)) {
        auto start = Clock::now();
        TranslateMessage(&msg);
        DispatchMessageW(&msg);
        if (msg.message == WM_TIMER && msg.wParam == kHostTimerId)
            ticks.push_back(msSince(start));
    }
}

struct FocusAndTicks {
    std::vector<double> ticks; // how long each of the host timer's ticks took, ms
    std::vector<double> focus; // from each focus command to its notification's arrival, ms
};

// Photoshop's main thread as the simulator's console runs it: every waiting message first,
// then the typed command. A focus command (as the `focus` command gives it) is typed a
// moment after the loop starts, and again a moment after the notification of the one
// before arrives; `takeFocusFrame` gives that arrival's time once the companion has the
// frame. Runs until `until`, and only while `keepGoing` (when given) holds for the figures
// so far.
inline FocusAndTicks timeFocusAndTicks(
    HWND mainWindow, const std::function<std::optional<Clock::time_point>()>& takeFocusFrame,
    Clock::time_point until, const std::function<bool(const FocusAndTicks&)>& keepGoing = {}) {
    constexpr DWORD kPauseBeforeCommandMs = 50;
    FocusAndTicks figures;
    std::atomic<bool> typed{false};
    Clock::time_point typedAt;
    std::thread typist;
    auto typeACommand = [&] {
        if (typist.joinable())
            typist.join();
        typist = std::thread([&] {
            Sleep(kPauseBeforeCommandMs);
            typedAt = Clock::now();
            typed = true;
        });
    };
    bool waitingForFocus = false;
    typeACommand();
    while ((!keepGoing || keepGoing(figures)) && Clock::now() < until) {
        dispatchWaiting(figures.ticks);
        if (typed.exchange(false)) {
            SendMessageW(mainWindow, WM_ACTIVATEAPP, TRUE, 0);
            waitingForFocus = true;
        } else if (waitingForFocus) {
            if (std::optional<Clock::time_point> at = takeFocusFrame()) {
                figures.focus.push_back(msSince(typedAt, *at));
                waitingForFocus = false;
                typeACommand();
            }
        }
        MsgWaitForMultipleObjects(0, nullptr, FALSE, 10, QS_ALLINPUT);
    }
    if (typist.joinable())
        typist.join();
    return figures;
}

} // namespace benchsupport
