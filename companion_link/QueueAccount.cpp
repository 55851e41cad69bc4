#include "companion_link/QueueAccount.h"

#include "companion_link/StallClock.h"

#include <algorithm>
#include <cstdint>
#include <mutex>
#include <vector>

namespace {

std::atomic<size_t> g_perConnectionLimit{100 * 1000 * 1000};
std::atomic<size_t> g_totalLimit{256 * 1000 * 1000};
std::atomic<int64_t> g_stallMs{QueueLimits{}.stallMs};
std::atomic<size_t> g_totalHeld{0};

// The attached accounts. An account leaves in its destructor, under the mutex, so a
// reader holding the mutex may read any account in it.
std::mutex g_registryMutex;
std::vector<QueueAccount*> g_registry;

// Plain pointer: a thread-local with a destructor would be run at thread exit by code in
// this module, which may be unloaded by then.
thread_local std::shared_ptr<QueueAccount>* t_accountUnderConstruction = nullptr;

// Adds `bytes` to `counter` unless that passes `limit`; `before` gets what it held.
bool addWithin(std::atomic<size_t>& counter, size_t bytes, size_t limit, size_t& before) {
    before = counter.load();
    do {
        if (bytes > limit || before > limit - bytes)
            return false;
    } while (!counter.compare_exchange_weak(before, before + bytes));
    return true;
}

} // namespace

QueueLimits queueLimits() {
    return {g_perConnectionLimit.load(), g_totalLimit.load(), g_stallMs.load()};
}

void setQueueLimits(QueueLimits limits) {
    g_perConnectionLimit = limits.perConnection;
    g_totalLimit = limits.total;
    g_stallMs = limits.stallMs;
}

QueueAccount::~QueueAccount() {
    g_totalHeld -= held_.load();
    if (attached_) {
        std::lock_guard<std::mutex> lock(g_registryMutex);
        g_registry.erase(std::remove(g_registry.begin(), g_registry.end(), this), g_registry.end());
    }
}

QueueAccount::Admission QueueAccount::reserve(size_t bytes) {
    size_t heldBefore = 0;
    if (!addWithin(held_, bytes, g_perConnectionLimit.load(), heldBefore))
        return Admission::overConnectionLimit;
    size_t limit = g_totalLimit.load();
    // Connections already dropped give their memory back within moments: they do not
    // count against the others.
    size_t totalBefore = 0;
    if (!addWithin(g_totalHeld, bytes, limit, totalBefore)) {
        // Our own account already holds `bytes`.
        if (heldByLiveConnections() > limit) {
            held_ -= bytes;
            return Admission::overTotalLimit;
        }
        g_totalHeld += bytes;
    }
    queued(heldBefore);
    return Admission::admitted;
}

void QueueAccount::charge(size_t bytes) {
    queued(held_.fetch_add(bytes));
    g_totalHeld += bytes;
}

void QueueAccount::unreserve(size_t bytes) {
    held_ -= bytes;
    g_totalHeld -= bytes;
}

void QueueAccount::wrote() {
    progressAtMs_ = stallClockMs();
}

void QueueAccount::queued(size_t heldBefore) {
    if (heldBefore == 0)
        progressAtMs_ = stallClockMs();
}

int64_t QueueAccount::stalledForMs() const {
    if (held_.load() == 0)
        return 0;
    int64_t stalledFor = stallClockMs() - progressAtMs_.load();
    return stalledFor > 0 ? stalledFor : 0;
}

void QueueAccount::attach(websocketpp::connection_hdl connection) {
    std::lock_guard<std::mutex> lock(g_registryMutex);
    if (attached_)
        return;
    connection_ = std::move(connection);
    attached_ = true;
    g_registry.push_back(this);
}

size_t QueueAccount::totalHeld() {
    return g_totalHeld.load();
}

size_t QueueAccount::heldByLiveConnections() {
    std::lock_guard<std::mutex> lock(g_registryMutex);
    size_t held = 0;
    for (const QueueAccount* account : g_registry) {
        if (!account->dropped())
            held += account->held();
    }
    return held;
}

std::optional<std::vector<websocketpp::connection_hdl>>
QueueAccount::stalledToMakeRoom(size_t bytes, const QueueAccount& besides) {
    struct Candidate {
        int64_t stalledFor;
        size_t held;
        websocketpp::connection_hdl connection;
    };
    std::vector<Candidate> candidates;
    size_t live = 0;
    {
        std::lock_guard<std::mutex> lock(g_registryMutex);
        const int64_t stallMs = g_stallMs.load();
        for (const QueueAccount* account : g_registry) {
            if (account->dropped())
                continue;
            size_t held = account->held();
            live += held;
            int64_t stalledFor = account->stalledForMs();
            if (account != &besides && stalledFor >= stallMs && !account->connection_.expired())
                candidates.push_back({stalledFor, held, account->connection_});
        }
    }
    size_t limit = g_totalLimit.load();
    std::vector<websocketpp::connection_hdl> drops;
    if (bytes <= limit && live <= limit - bytes)
        return drops;
    // What must go for the bytes to fit; more than all live connections hold when the
    // bytes alone pass the total.
    size_t excess = bytes > limit ? SIZE_MAX : live - (limit - bytes);
    std::sort(candidates.begin(), candidates.end(),
              [](const Candidate& a, const Candidate& b) { return a.stalledFor > b.stalledFor; });
    size_t freed = 0;
    for (const Candidate& candidate : candidates) {
        if (freed >= excess)
            break;
        freed += candidate.held;
        drops.push_back(candidate.connection);
    }
    if (freed < excess)
        return std::nullopt;
    return drops;
}

std::vector<websocketpp::connection_hdl> QueueAccount::everyConnection() {
    std::lock_guard<std::mutex> lock(g_registryMutex);
    std::vector<websocketpp::connection_hdl> connections;
    for (const QueueAccount* account : g_registry)
        connections.push_back(account->connection_);
    return connections;
}

AccountedConnection::AccountedConnection() : account(std::make_shared<QueueAccount>()) {
    t_accountUnderConstruction = &account;
}

std::shared_ptr<QueueAccount> takeAccountOfConnectionUnderConstruction() {
    std::shared_ptr<QueueAccount>* slot = t_accountUnderConstruction;
    t_accountUnderConstruction = nullptr;
    return slot != nullptr ? *slot : std::make_shared<QueueAccount>();
}
