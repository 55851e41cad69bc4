// Waiting for a condition that another thread brings about.
#pragma once

#include <windows.h>

#include <functional>

namespace testsupport {

// Polls `done` every 10 ms, pumping nothing, for at most timeoutMs; whether it came.
inline bool pollUntil(const std::function<bool()>& done, int timeoutMs) {
    for (int waited = 0;; waited += 10) {
        if (done())
            return true;
        if (waited >= timeoutMs)
            return false;
        Sleep(10);
    }
}

} // namespace testsupport
