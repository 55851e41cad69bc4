/*
 * Keeps a mutex-guarded list of raw pointers to the QueueAccount objects that are alive, and
 * answers questions across all of them. The questions are what the connections not yet dropped
 * hold in a pool, which of them to drop to make room, and every connection with an account. Each
 * reader holds g_registryMutex for its whole walk, the same mutex unregisterAccount takes, so no
 * account can leave while it is being read.
 */
#include "companion_link/AccountRegistry.h"

#include <algorithm>
#include <cstdint>
#include <mutex>

#include "companion_link/QueueAccount.h"

namespace {

std::mutex g_registryMutex;
// Duplicates are not checked on registering; the erase-remove in unregisterAccount removes every
// copy of an address.
std::vector<QueueAccount*> g_registry;

} // namespace

void registerAccount(QueueAccount& account) {
    std::lock_guard<std::mutex> lock(g_registryMutex);
    g_registry.push_back(&account);
}

void unregisterAccount(QueueAccount& account) {
    std::lock_guard<std::mutex> lock(g_registryMutex);
    g_registry.erase(std::remove(g_registry.begin(), g_registry.end(), &account), g_registry.end());
}

size_t heldByLiveConnections(Pool pool) {
    std::lock_guard<std::mutex> lock(g_registryMutex);
    size_t held = 0;
    for (const QueueAccount* account : g_registry) {
        if (!account->dropped())
            held += account->held(pool);
    }
    return held;
}

std::optional<std::vector<websocketpp::connection_hdl>>
connectionsToDropForRoom(size_t bytes, const QueueAccount& besides, Pool pool) {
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
            if (account->dropped())
                continue;
            size_t held = account->held(pool);
            live += held;
            // The held bytes were already added to live, so besides and expired connections still
            // count toward the total while never becoming candidates.
            if (account == &besides || held == 0 || account->connection().expired())
                continue;
            const bool receiving = pool == Pool::receiving;
            if (!(receiving ? account->receiveHoldsOthersOut() : account->holdsOthersOut()))
                continue;
            int64_t stalledFor =
                receiving ? account->receiveStalledForMs() : account->stalledForMs();
            candidates.push_back(
                {stalledFor >= stallMs ? stalledFor : 0, held, account->connection()});
        }
    }
    const size_t limit = poolLimits(pool, queueLimits()).total;
    std::vector<websocketpp::connection_hdl> drops;
    // Written as a subtraction so live plus bytes cannot overflow: with limit 100 and bytes 30,
    // live 60 fits, while live 90 gives an excess of 20.
    if (bytes <= limit && live <= limit - bytes)
        return drops;
    // What must go for the bytes to fit; more than all live connections hold when the
    // bytes alone pass the total.
    size_t excess = bytes > limit ? SIZE_MAX : live - (limit - bytes);
    std::sort(candidates.begin(), candidates.end(), [](const Candidate& a, const Candidate& b) {
        // Longest stalled first; among equal stalls, which includes every slow one, the largest
        // holder first.
        return a.stalledFor != b.stalledFor ? a.stalledFor > b.stalledFor : a.held > b.held;
    });
    size_t freed = 0;
    for (const Candidate& candidate : candidates) {
        if (freed >= excess)
            break;
        freed += candidate.held;
        drops.push_back(candidate.connection);
    }
    // Greedy: when even every candidate frees less than the excess, no partial drop list is
    // returned.
    if (freed < excess)
        return std::nullopt;
    return drops;
}

std::vector<websocketpp::connection_hdl> everyAccountedConnection() {
    std::lock_guard<std::mutex> lock(g_registryMutex);
    std::vector<websocketpp::connection_hdl> connections;
    // Unlike the other readers, this one does not skip dropped accounts.
    for (const QueueAccount* account : g_registry)
        connections.push_back(account->connection());
    return connections;
}
