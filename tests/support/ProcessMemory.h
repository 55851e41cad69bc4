// How much memory this test process holds.
#pragma once

#include <windows.h>
#include <psapi.h>

#include <cstddef>

namespace testsupport {

// The process's commit charge (Wine reports it as PagefileUsage, and PrivateUsage as 0).
inline size_t committedBytes() {
    PROCESS_MEMORY_COUNTERS counters{};
    GetProcessMemoryInfo(GetCurrentProcess(), &counters, sizeof(counters));
    return counters.PagefileUsage;
}

} // namespace testsupport
