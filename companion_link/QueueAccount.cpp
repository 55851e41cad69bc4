/*
 * Counts the bytes each connection holds in three pools, in its own account and in a process-wide
 * atomic total per pool, and decides whether a new reservation fits both. reserve checks the
 * account's own limit first and then the pool total; when the total is full it recounts only
 * connections not dropped, so memory that dropped connections are still freeing does not refuse
 * the bytes. Attached accounts sit in a mutex-guarded registry that toDropForRoom scans for
 * stalled or slow connections, judged by each account's write or read meter. An account leaves the
 * registry in its destructor, which also takes what it still holds out of the totals.
 */
#include "companion_link/QueueAccount.h"

#include "companion_link/StallClock.h"

#include <algorithm>
#include <cstdint>
#include <mutex>
#include <vector>

namespace {

// One slot per Pool value; index() relies on relayed, replies and receiving converting to 0, 1 and
// 2.
constexpr size_t kPools = 3;

std::mutex g_limitsMutex;
// Only the first two fields are given here; the stall, slow, replies and receiving limits keep
// their defaults from QueueLimits.
QueueLimits g_limits{100 * 1000 * 1000, 256 * 1000 * 1000};
// Each counter is the sum of held_ for that pool over every account still alive, attached or not.
std::atomic<size_t> g_totalHeld[kPools] = {};

// The attached accounts. An account leaves in its destructor, under the mutex, so a
// reader holding the mutex may read any account in it.
std::mutex g_registryMutex;
std::vector<QueueAccount*> g_registry;

// Plain pointer: a thread-local with a destructor would be run at thread exit by code in
// this module, which may be unloaded by then.
thread_local std::shared_ptr<QueueAccount>* t_accountUnderConstruction = nullptr;

size_t index(Pool pool) {
    return static_cast<size_t>(pool);
}

// Limits of a pool: for one connection, and for all.
void limitsOf(Pool pool, const QueueLimits& limits, size_t& perConnection, size_t& total) {
    switch (pool) {
    case Pool::relayed:
        perConnection = limits.perConnection;
        total = limits.total;
        return;
    case Pool::replies:
        perConnection = limits.repliesPerConnection;
        total = limits.repliesTotal;
        return;
    case Pool::receiving:
        // One message at a time, which the library holds to its own size limit.
        perConnection = SIZE_MAX;
        total = limits.receivingTotal;
        return;
    }
}

// Adds `bytes` to `counter` unless that passes `limit`; `before` gets what it held.
bool addWithin(std::atomic<size_t>& counter, size_t bytes, size_t limit, size_t& before) {
    // The check is written as before > limit - bytes so it cannot overflow: with limit 100 and
    // bytes 30, before 80 fails (80 > 70) and before 70 passes, reaching 100. A failed
    // compare-exchange reloads `before` and repeats the check.
    before = counter.load();
    do {
        if (bytes > limit || before > limit - bytes)
            return false;
    } while (!counter.compare_exchange_weak(before, before + bytes));
    return true;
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

QueueAccount::~QueueAccount() {
    // Whatever the account's messages never refunded is taken out of the totals here, so they stop
    // counting bytes of an account that no longer exists.
    for (size_t pool = 0; pool < kPools; ++pool)
        g_totalHeld[pool] -= held_[pool].load();
    if (attached_) {
        std::lock_guard<std::mutex> lock(g_registryMutex);
        g_registry.erase(std::remove(g_registry.begin(), g_registry.end(), this), g_registry.end());
    }
}

QueueAccount::Admission QueueAccount::reserve(size_t bytes, Pool pool) {
    size_t perConnection = 0, limit = 0;
    limitsOf(pool, queueLimits(), perConnection, limit);
    // Read before adding, so that queued() can tell whether the outgoing queue was empty.
    const size_t outgoingBefore = held();
    std::atomic<size_t>& held = held_[index(pool)];
    size_t heldBefore = 0;
    // When the connection's own limit fails, nothing has been charged anywhere.
    if (!addWithin(held, bytes, perConnection, heldBefore))
        return Admission::overConnectionLimit;
    // Connections already dropped give their memory back within moments: they do not
    // count against the others.
    std::atomic<size_t>& total = g_totalHeld[index(pool)];
    size_t totalBefore = 0;
    if (!addWithin(total, bytes, limit, totalBefore)) {
        // Our own account already holds `bytes`.
        if (heldByLiveConnections(pool) > limit) {
            held -= bytes;
            return Admission::overTotalLimit;
        }
        // The total is added even though the counter refused it, so the total may pass `limit`
        // while dropped connections' bytes are still counted in it.
        total += bytes;
    }
    // The receiving pool's read meter is started by receiving() and admitReceiving(), so only
    // outgoing frames start the write meter.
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

void QueueAccount::unreserve(size_t bytes, Pool pool) {
    held_[index(pool)] -= bytes;
    g_totalHeld[index(pool)] -= bytes;
}

size_t QueueAccount::held() const {
    // Outgoing pools only; a message being received is not part of what waits to be written.
    return held_[index(Pool::relayed)].load() + held_[index(Pool::replies)].load();
}

size_t QueueAccount::held(Pool pool) const {
    return held_[index(pool)].load();
}

void QueueAccount::wrote(size_t bytes) {
    writes_.moved(bytes, stallClockMs());
}

void QueueAccount::queued(size_t heldBefore) {
    // The meter restarts only when the queue goes from empty to holding something, so a frame
    // queued behind others never resets the stall time.
    if (heldBefore == 0)
        writes_.start(stallClockMs(), queueLimits().slowWindowMs);
}

int64_t QueueAccount::stalledForMs() const {
    // Zero whenever nothing is queued, so a meter left still after the queue drained does not
    // count as a stall.
    return held() == 0 ? 0 : writes_.stillForMs(stallClockMs());
}

bool QueueAccount::stalledOrSlow(const FlowMeter& meter, size_t held, int64_t nowMs) {
    const QueueLimits limits = queueLimits();
    if (meter.stillForMs(nowMs) >= limits.stallMs)
        return true;
    uint64_t moved = 0;
    // Without a measure over the whole window the connection is not judged slow.
    if (!meter.movedOverWindow(nowMs, limits.slowWindowMs, moved))
        return false;
    // With the defaults, 500,000 B/s over 5000 ms gives 2,500,000 bytes: a meter that moved
    // 1,000,000 bytes while holding 3,000,000 is slow, while one holding 800,000 is not.
    const double slowPace = double(limits.slowBytesPerSecond) * double(limits.slowWindowMs) / 1000;
    return double(moved) < slowPace && held > moved;
}

bool QueueAccount::holdsOthersOut() const {
    const size_t outgoing = held();
    return outgoing > 0 && stalledOrSlow(writes_, outgoing, stallClockMs());
}

void QueueAccount::receiving(const std::shared_ptr<LinkMessage>& message, size_t bytes,
                             bool admitted) {
    receiving_ = message;
    // The announced size is kept only while not admitted; receivingWaitsFor reports it to the
    // waiting loop.
    receivingWants_ = admitted ? 0 : bytes;
    receivingAdmitted_ = admitted;
    if (admitted)
        reads_.start(stallClockMs(), queueLimits().slowWindowMs);
}

size_t QueueAccount::receivingWaitsFor() const {
    // Once the message is gone nothing waits, whatever receivingWants_ still says.
    return receiving_.expired() ? 0 : receivingWants_;
}

void QueueAccount::admitReceiving() {
    receivingWants_ = 0;
    receivingAdmitted_ = true;
    reads_.start(stallClockMs(), queueLimits().slowWindowMs);
}

void QueueAccount::read(size_t bytes) {
    reads_.moved(bytes, stallClockMs());
}

int64_t QueueAccount::receiveStalledForMs() const {
    // Until admitted nothing is read from the connection, so it cannot be stalled on reading.
    if (!receivingAdmitted_.load() || held(Pool::receiving) == 0)
        return 0;
    return reads_.stillForMs(stallClockMs());
}

bool QueueAccount::receiveHoldsOthersOut() const {
    const size_t receiving = held(Pool::receiving);
    return receivingAdmitted_.load() && receiving > 0 &&
           stalledOrSlow(reads_, receiving, stallClockMs());
}

void QueueAccount::attach(websocketpp::connection_hdl connection) {
    std::lock_guard<std::mutex> lock(g_registryMutex);
    // A second attach changes nothing, so the registry holds each account at most once, as the
    // destructor's erase expects.
    if (attached_)
        return;
    connection_ = std::move(connection);
    attached_ = true;
    g_registry.push_back(this);
}

size_t QueueAccount::totalHeld(Pool pool) {
    return g_totalHeld[index(pool)].load();
}

size_t QueueAccount::heldByLiveConnections(Pool pool) {
    std::lock_guard<std::mutex> lock(g_registryMutex);
    size_t held = 0;
    for (const QueueAccount* account : g_registry) {
        if (!account->dropped())
            held += account->held(pool);
    }
    return held;
}

std::optional<std::vector<websocketpp::connection_hdl>>
QueueAccount::toDropForRoom(size_t bytes, const QueueAccount& besides, Pool pool) {
    struct Candidate {
        int64_t stalledFor; // 0 for a slow one
        size_t held;
        websocketpp::connection_hdl connection;
    };
    std::vector<Candidate> candidates;
    size_t live = 0;
    {
        std::lock_guard<std::mutex> lock(g_registryMutex);
        const int64_t stallMs = queueLimits().stallMs;
        for (const QueueAccount* account : g_registry) {
            // Dropped connections count neither toward `live` nor as candidates.
            if (account->dropped())
                continue;
            size_t held = account->held(pool);
            live += held;
            // `besides` still counts toward `live` but is never dropped for its own room; an
            // expired handle could not be closed.
            if (account == &besides || held == 0 || account->connection_.expired())
                continue;
            const bool receiving = pool == Pool::receiving;
            if (!(receiving ? account->receiveHoldsOthersOut() : account->holdsOthersOut()))
                continue;
            int64_t stalledFor =
                receiving ? account->receiveStalledForMs() : account->stalledForMs();
            candidates.push_back(
                {stalledFor >= stallMs ? stalledFor : 0, held, account->connection_});
        }
    }
    size_t perConnection = 0, limit = 0;
    limitsOf(pool, queueLimits(), perConnection, limit);
    std::vector<websocketpp::connection_hdl> drops;
    if (bytes <= limit && live <= limit - bytes)
        return drops;
    // What must go for the bytes to fit; more than all live connections hold when the
    // bytes alone pass the total.
    size_t excess = bytes > limit ? SIZE_MAX : live - (limit - bytes);
    std::sort(candidates.begin(), candidates.end(), [](const Candidate& a, const Candidate& b) {
        // Longest stalled first; ties, including all slow ones at 0, go to the one holding most.
        return a.stalledFor != b.stalledFor ? a.stalledFor > b.stalledFor : a.held > b.held;
    });
    size_t freed = 0;
    for (const Candidate& candidate : candidates) {
        if (freed >= excess)
            break;
        freed += candidate.held;
        drops.push_back(candidate.connection);
    }
    // When the candidates cannot free enough, no partial list is returned.
    if (freed < excess)
        return std::nullopt;
    return drops;
}

std::vector<websocketpp::connection_hdl> QueueAccount::everyConnection() {
    std::lock_guard<std::mutex> lock(g_registryMutex);
    std::vector<websocketpp::connection_hdl> connections;
    // Dropped connections are listed too.
    for (const QueueAccount* account : g_registry)
        connections.push_back(account->connection_);
    return connections;
}

AccountedConnection::AccountedConnection() : account(std::make_shared<QueueAccount>()) {
    // Points at this object's own member, for takeAccountOfConnectionUnderConstruction on the same
    // thread.
    t_accountUnderConstruction = &account;
}

std::shared_ptr<QueueAccount> takeAccountOfConnectionUnderConstruction() {
    std::shared_ptr<QueueAccount>* slot = t_accountUnderConstruction;
    t_accountUnderConstruction = nullptr;
    // The slot is cleared, so a second take gets a new account instead of sharing this one; with
    // no connection under construction the result is a fresh, unattached account.
    return slot != nullptr ? *slot : std::make_shared<QueueAccount>();
}
