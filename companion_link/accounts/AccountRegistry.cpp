/*
 * Keeps a mutex-guarded list of every attached queue account and answers from it two questions:
 * how much live connections hold in a pool, and which connections to drop to make room.
 * heldAndCandidates gathers the pool's live total under the mutex, along with the accounts that
 * hold others out, then sorts those accounts outside the lock. connectionsToDropForRoom walks that
 * order greedily across one or more wants, so each want sees the room freed and taken by the wants
 * before it. takeEveryAccountedConnection empties the list, after which an account's own
 * unregistering finds nothing to remove.
 */
#include "companion_link/accounts/AccountRegistry.h"

#include <algorithm>
#include <cstdint>
#include <mutex>

#include "companion_link/accounts/QueueAccount.h"

namespace {

std::mutex g_registryMutex;
std::vector<QueueAccount*> g_registry;

struct Candidate {
    int64_t stalledFor; // 0 for a slow one
    size_t held;
    websocketpp::connection_hdl connection;
};

// What the live connections hold in `pool`, and those of them other than `besides` that
// hold the others out, in the order they are to go.
size_t heldAndCandidates(Pool pool, const QueueAccount* besides,
                         std::vector<Candidate>& candidates) {
    size_t live = 0;
    {
        std::lock_guard<std::mutex> lock(g_registryMutex);
        const int64_t stallMs = queueLimits().stallMs;
        const bool receiving = pool == Pool::receiving;
        for (const QueueAccount* account : g_registry) {
            if (account->dropped())
                continue;
            size_t held = account->held(pool);
            live += held;
            // `besides`, empty accounts and accounts whose connection has already gone still count
            // in `live`, but they are never offered for dropping.
            if (account == besides || held == 0 || account->connection().expired())
                continue;
            if (!(receiving ? account->receiving().holdsOthersOut(held)
                            : account->holdsOthersOut()))
                continue;
            int64_t stalledFor =
                receiving ? account->receiving().stalledForMs(held) : account->stalledForMs();
            // A stall shorter than stallMs is recorded as 0, so that account ranks among the slow
            // ones, by what it holds.
            candidates.push_back(
                {stalledFor >= stallMs ? stalledFor : 0, held, account->connection()});
        }
    }
    // Longest stalled first; ties, and all the slow ones, go by most held. For example, stalls of
    // 5000 and 3000 ms come before slow accounts holding 8 MB and then 2 MB.
    std::sort(candidates.begin(), candidates.end(), [](const Candidate& a, const Candidate& b) {
        return a.stalledFor != b.stalledFor ? a.stalledFor > b.stalledFor : a.held > b.held;
    });
    return live;
}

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

std::vector<websocketpp::connection_hdl>
connectionsToDropForRoom(const std::vector<RoomWanted>& wants, Pool pool,
                         const QueueAccount* besides, std::vector<bool>& met) {
    std::vector<Candidate> candidates;
    size_t live = heldAndCandidates(pool, besides, candidates);
    // What the candidates from each one on hold together.
    std::vector<size_t> heldFrom(candidates.size() + 1, 0);
    // Suffix sums: helds of 5, 3 and 2 give heldFrom 10, 5, 2, 0, so heldFrom[next] is all that
    // the candidates not yet chosen could free.
    for (size_t i = candidates.size(); i-- > 0;)
        heldFrom[i] = heldFrom[i + 1] + candidates[i].held;

    const QueueLimits limits = queueLimits();
    std::vector<websocketpp::connection_hdl> drops;
    size_t next = 0; // the next candidate to go
    met.assign(wants.size(), false);
    for (size_t i = 0; i < wants.size(); ++i) {
        const size_t bytes = wants[i].bytes;
        const size_t limit = poolLimits(pool, limits, wants[i].beyondTotal).total;
        // A want larger than the pool's whole total can never fit, so it is passed over.
        if (bytes > limit)
            continue;
        // live + bytes <= limit once enough has gone, if that can be.
        const size_t excess = live > limit - bytes ? live - (limit - bytes) : 0;
        // If even every remaining candidate would not free enough, the want is skipped and no
        // candidate is spent on it.
        if (excess > heldFrom[next])
            continue;
        // Drops whole connections until the excess is covered, possibly freeing more than needed.
        // With live 90, limit 100 and bytes 20, the excess is 10; candidates holding 5, 3 and 2
        // all go.
        for (size_t freed = 0; freed < excess; ++next) {
            freed += candidates[next].held;
            live -= candidates[next].held;
            drops.push_back(candidates[next].connection);
        }
        // The met want now counts as held, so a later want must fit beside it.
        live += bytes;
        met[i] = true;
    }
    return drops;
}

std::optional<std::vector<websocketpp::connection_hdl>>
connectionsToDropForRoom(size_t bytes, const QueueAccount& besides, Pool pool, size_t beyondTotal) {
    std::vector<bool> met;
    std::vector<websocketpp::connection_hdl> drops =
        connectionsToDropForRoom({RoomWanted{bytes, beyondTotal}}, pool, &besides, met);
    // One want was passed in, so `met` has exactly one entry.
    if (!met[0])
        return std::nullopt;
    return drops;
}

std::vector<websocketpp::connection_hdl> takeEveryAccountedConnection() {
    std::lock_guard<std::mutex> lock(g_registryMutex);
    std::vector<websocketpp::connection_hdl> connections;
    for (const QueueAccount* account : g_registry)
        connections.push_back(account->connection());
    // Cleared under the same lock, so each account destroyed later finds itself already gone.
    g_registry.clear();
    return connections;
}
