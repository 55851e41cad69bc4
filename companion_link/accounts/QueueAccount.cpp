/*
 * Counts what one connection holds in each pool, beside process-wide per-pool totals kept in
 * atomics, and meters its outgoing writes. reserve admits bytes only within the per-connection and
 * total limits, charge adds without a limit, and refund takes bytes back. Outgoing holding that
 * rises from nothing restarts the write meter. attach registers the account once, so that the
 * registry can judge and drop its connection.
 */
#include "companion_link/accounts/QueueAccount.h"

#include "companion_link/accounts/AccountRegistry.h"
#include "companion_link/accounts/HoldingPace.h"
#include "companion_link/accounts/StallClock.h"

#include <cstdint>

namespace {

std::atomic<size_t> g_totalHeld[kPools] = {};

size_t index(Pool pool) {
    return static_cast<size_t>(pool);
}

// Adds `bytes` to `counter` unless that passes `limit`; `before` gets what it held.
bool addWithin(std::atomic<size_t>& counter, size_t bytes, size_t limit, size_t& before) {
    // On failure compare_exchange_weak reloads `before`, so the limit is checked again against the
    // current value; testing `bytes > limit` first keeps `limit - bytes` from wrapping.
    before = counter.load();
    do {
        if (bytes > limit || before > limit - bytes)
            return false;
    } while (!counter.compare_exchange_weak(before, before + bytes));
    return true;
}

} // namespace

QueueAccount::~QueueAccount() {
    // Whatever is still held leaves the totals along with the account.
    for (size_t pool = 0; pool < kPools; ++pool)
        g_totalHeld[pool] -= held_[pool].load();
    if (attached_)
        unregisterAccount(*this);
}

QueueAccount::Admission QueueAccount::reserve(size_t bytes, Pool pool, size_t beyondTotal) {
    const PoolLimits limits = poolLimits(pool, queueLimits(), beyondTotal);
    // Read before adding, so that queued can tell whether outgoing holding starts now.
    const size_t outgoingBefore = held();
    std::atomic<size_t>& held = held_[index(pool)];
    size_t heldBefore = 0;
    if (!addWithin(held, bytes, limits.perConnection, heldBefore))
        return Admission::overConnectionLimit;
    // Connections already dropped give their memory back within moments: they do not
    // count against the others.
    std::atomic<size_t>& total = g_totalHeld[index(pool)];
    size_t totalBefore = 0;
    if (!addWithin(total, bytes, limits.total, totalBefore)) {
        // Our own account already holds `bytes`.
        if (heldByLiveConnections(pool) > limits.total) {
            // A refused reservation leaves the account as it was.
            held -= bytes;
            return Admission::overTotalLimit;
        }
        // Admitted past the raw total while dropped connections still hold their bytes, so the
        // total can exceed the limit briefly.
        total += bytes;
    }
    if (pool != Pool::receiving)
        queued(outgoingBefore);
    return Admission::admitted;
}

void QueueAccount::charge(size_t bytes, Pool pool) {
    const size_t outgoingBefore = held();
    held_[index(pool)] += bytes;
    g_totalHeld[index(pool)] += bytes;
    if (pool != Pool::receiving)
        queued(outgoingBefore);
}

void QueueAccount::refund(size_t bytes, Pool pool) {
    held_[index(pool)] -= bytes;
    g_totalHeld[index(pool)] -= bytes;
}

size_t QueueAccount::held() const {
    return held_[index(Pool::relayed)].load() + held_[index(Pool::replies)].load();
}

size_t QueueAccount::held(Pool pool) const {
    return held_[index(pool)].load();
}

void QueueAccount::wrote(size_t bytes) {
    writes_.moved(bytes, stallClockMs());
}

void QueueAccount::queued(size_t heldBefore) {
    if (heldBefore == 0)
        startHolding(writes_, stallClockMs());
}

size_t QueueAccount::framesHeld() const {
    const size_t held = this->held();
    const size_t waiting = waitingReplyBytes_.load();
    // Bytes counted as waiting replies are not frames to write; the difference is clamped at zero.
    return held > waiting ? held - waiting : 0;
}

int64_t QueueAccount::stalledForMs() const {
    // With no frames held, the account is never stalled.
    return framesHeld() == 0 ? 0 : writes_.stillForMs(stallClockMs());
}

bool QueueAccount::holdsOthersOut() const {
    return ::holdsOthersOut(writes_, framesHeld(), stallClockMs());
}

void QueueAccount::attach(websocketpp::connection_hdl connection) {
    // A second attach keeps the first connection and registers nothing.
    if (attached_)
        return;
    connection_ = std::move(connection);
    attached_ = true;
    registerAccount(*this);
}

size_t QueueAccount::totalHeld(Pool pool) {
    return g_totalHeld[index(pool)].load();
}
