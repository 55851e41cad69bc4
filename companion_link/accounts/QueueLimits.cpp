/*
 * Holds the process's queue limits behind a mutex and turns them into one pool's per-connection
 * and total bounds, with the total widened by an allowance.
 */
#include "companion_link/accounts/QueueLimits.h"

#include <cstdint>
#include <mutex>

namespace {

std::mutex g_limitsMutex;
QueueLimits g_limits{100 * 1000 * 1000, 256 * 1000 * 1000};

PoolLimits limitsOf(Pool pool, const QueueLimits& limits) {
    switch (pool) {
    case Pool::relayed:
        return {limits.perConnection, limits.total};
    case Pool::replies:
        return {limits.repliesPerConnection, limits.repliesTotal};
    case Pool::receiving:
        // One message at a time, which the library holds to its own size limit.
        return {SIZE_MAX, limits.receivingTotal};
    }
    return {0, 0};
}

} // namespace

QueueLimits queueLimits() {
    std::lock_guard<std::mutex> lock(g_limitsMutex);
    return g_limits;
}

void setQueueLimits(QueueLimits limits) {
    std::lock_guard<std::mutex> lock(g_limitsMutex);
    g_limits = limits;
}

PoolLimits poolLimits(Pool pool, const QueueLimits& limits, size_t beyondTotal) {
    PoolLimits of = limitsOf(pool, limits);
    // Saturates instead of wrapping: a total of 128,000,000 with an allowance of 8,000,000 gives
    // 136,000,000, but any sum past SIZE_MAX stays SIZE_MAX.
    of.total = beyondTotal > SIZE_MAX - of.total ? SIZE_MAX : of.total + beyondTotal;
    return of;
}
