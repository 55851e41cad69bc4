#include "companion_link/routing/ClientReplies.h"

#include <asio/steady_timer.hpp>

#include <chrono>
#include <map>
#include <memory>
#include <mutex>
#include <vector>

#include "companion_link/accounts/QueueAccount.h"
#include "companion_link/accounts/QueueAdmission.h"
#include "companion_link/routing/ClientIds.h"
#include "companion_link/routing/WaitingReplyQueue.h"
#include "companion_link/transport/ConnectionDrop.h"
#include "companion_link/transport/ConnectionHandle.h"
#include "companion_link/transport/LinkMessage.h"
#include "companion_link/transport/QueuedTurn.h"
#include "controller/LogText.h"

namespace {

using Clock = std::chrono::steady_clock;

// How long one turn of the loop makes waiting replies before the other clients' reads and
// writes go on: a few ms, however many wait.
constexpr std::chrono::milliseconds kTurnBudget{3};
// How soon the clients whose reply rooms are full are looked at again.
constexpr std::chrono::milliseconds kRoomTick{10};
// What -999 replies with their four keys alone may hold for one client beyond its own
// limit: they are a few bytes each, and a run of identical ones is a count.
constexpr size_t kBareSlack = 1000 * 1000;
constexpr char kDropLine[] = "send queue full, close connect:";
// A queue's slot in the map of queues: the tree node and its key, with the heap's
// bookkeeping.
constexpr size_t kSlotBytes = 96;

struct ClientQueue {
    websocketpp::connection_hdl connection;
    WaitingReplyQueue replies;
    size_t charged = 0; // what its account is charged for `replies` and this slot
    // Only on the server thread: the oldest reply, made and kept while the room stays
    // full, and what its text is charged.
    std::string next;
    bool hasNext = false;
    size_t nextCharged = 0;
};

// What a queue holds in memory, its slot included (`next` is charged apart).
size_t heldBy(const ClientQueue& queue) {
    return queue.replies.bytes() + sizeof(ClientQueue) - sizeof(WaitingReplyQueue) + kSlotBytes;
}

// Guards g_queues, but for the `next` of each, which only the server thread touches; only
// the server thread (or a new endpoint's start) takes a queue out.
std::mutex g_queuesMutex;
std::map<std::weak_ptr<QueueAccount>, ClientQueue, std::owner_less<>> g_queues;
QueuedTurn g_replyTurn;

// Only on the server thread.
// Where the next turn begins, so that every client has its turn.
std::weak_ptr<QueueAccount> g_nextClient;
bool g_roomTickArmed = false;

void chargeWaiting(QueueAccount& account, size_t bytes) {
    account.charge(bytes);
    account.addWaitingReplyBytes(bytes);
}

void refundWaiting(QueueAccount& account, size_t bytes) {
    account.refund(bytes);
    account.removeWaitingReplyBytes(bytes);
}

// Brings what the account is charged for `queue` to what it holds now, `extra` charged
// for it meanwhile included. Under g_queuesMutex.
void settle(QueueAccount& account, ClientQueue& queue, size_t extra = 0) {
    const size_t held = heldBy(queue);
    const size_t charged = queue.charged + extra;
    if (held > charged)
        chargeWaiting(account, held - charged);
    else
        refundWaiting(account, charged - held);
    queue.charged = held;
}

// Gives back all that `queue` holds on `account`, if it is still there.
void giveBack(const std::shared_ptr<QueueAccount>& account, const ClientQueue& queue) {
    if (!account)
        return;
    refundWaiting(*account, queue.charged + queue.nextCharged);
    account->removeWaitingReplies(queue.replies.size() + (queue.hasNext ? 1 : 0));
}

std::string bounceTextOf(nlohmann::json keys, const std::string& to) {
    keys["data"] = {{"code", -999}, {"msg", "not send msg to service"}};
    keys["action_type"] = "return";
    keys["to"] = to;
    keys["from"] = kPluginClientId;
    return keys.dump();
}

std::string bounceTextFrom(const std::string& echoed, const std::string& to) {
    nlohmann::json keys = nlohmann::json::parse(echoed, nullptr, false);
    return bounceTextOf(keys.is_object() ? std::move(keys) : nlohmann::json::object(), to);
}

void queueFrame(const WsServer::connection_ptr& con, std::string text, size_t cost, Pool pool) {
    LinkMessage::ptr frame = LinkMessage::preparedText(std::move(text));
    frame->adoptReservation(con->account, cost, pool);
    con->send(frame); // on a connection no longer open the frame is freed and gives its room back
}

// Queues `text` for `con` if its reply room has space for it, nothing waiting; one larger
// than the whole room, once the room is empty, is admitted as any other frame.
bool sendNow(const WsServer::connection_ptr& con, std::string& text) {
    const size_t cost = queuedMessageCost(text.capacity());
    QueueAccount& account = *con->account;
    Pool pool = Pool::replies;
    if (account.reserve(cost, pool) != QueueAccount::Admission::admitted) {
        if (account.held(Pool::replies) > 0)
            return false;
        std::optional<Pool> other = reserveQueueSpace(con, cost);
        if (!other)
            return false;
        pool = *other;
    }
    queueFrame(con, std::move(text), cost, pool);
    return true;
}

// Queues the oldest waiting reply, made, if the room has space for it; one larger than the
// whole room goes once the room is empty. It was counted while it waited, so it is not
// refused now: a reply that waits never waits for good.
bool sendMade(const WsServer::connection_ptr& con, std::string& text) {
    const size_t cost = queuedMessageCost(text.capacity());
    QueueAccount& account = *con->account;
    if (account.reserve(cost, Pool::replies) != QueueAccount::Admission::admitted) {
        if (account.held(Pool::replies) > 0)
            return false;
        account.charge(cost, Pool::replies);
    }
    queueFrame(con, std::move(text), cost, Pool::replies);
    return true;
}

void replyTurn(WsServer& server);

void queueReplyTurn(WsServer& server) {
    g_replyTurn.queue(server, [endpoint = &server] { replyTurn(*endpoint); });
}

// Adds `reply` behind those waiting for `con`, counted in its relayed pool as any frame;
// false when that cannot be. With `pastLimits`, a reply of a few bytes is held past the
// limits, up to a slack beyond its client's own (and the client dropped past that).
bool holdInOrder(WsServer& server, const WsServer::connection_ptr& con, WaitingReply reply,
                 bool pastLimits) {
    const std::shared_ptr<QueueAccount>& account = con->account;
    size_t bound = 0;
    {
        std::lock_guard<std::mutex> lock(g_queuesMutex);
        auto it = g_queues.find(account);
        if (it != g_queues.end()) {
            bound = it->second.replies.costBound(reply);
        } else {
            ClientQueue empty;
            bound = heldBy(empty) + empty.replies.costBound(reply);
        }
    }
    if (!reserveQueueSpace(con, bound)) {
        if (!pastLimits || account->dropped())
            return false;
        if (account->held(Pool::relayed) > queueLimits().perConnection + kBareSlack) {
            dropHoldingConnection(con->get_handle(), kDropLine);
            return false;
        }
        account->charge(bound);
    }
    account->addWaitingReplyBytes(bound);
    {
        std::lock_guard<std::mutex> lock(g_queuesMutex);
        auto [it, added] = g_queues.try_emplace(account);
        ClientQueue& queue = it->second;
        if (added)
            queue.connection = con->get_handle();
        queue.replies.push(std::move(reply));
        account->addWaitingReplies(1);
        settle(*account, queue, bound);
    }
    queueReplyTurn(server);
    return true;
}

enum class Served { all, roomFull, outOfTime };

// Makes the replies waiting for one client that its room takes, while `timeLeft`.
template <class TimeLeft>
Served serveClient(const std::weak_ptr<QueueAccount>& client, TimeLeft timeLeft) {
    std::shared_ptr<QueueAccount> account = client.lock();
    ClientQueue* queue = nullptr;
    WsServer::connection_ptr con;
    {
        std::lock_guard<std::mutex> lock(g_queuesMutex);
        auto it = g_queues.find(client);
        if (it == g_queues.end())
            return Served::all;
        queue = &it->second;
        con = connectionOf(queue->connection);
        if (!account || !con || account->dropped()) {
            giveBack(account, *queue);
            g_queues.erase(it);
            return Served::all;
        }
    }
    while (timeLeft()) {
        if (!queue->hasNext) {
            WaitingReply reply;
            {
                std::lock_guard<std::mutex> lock(g_queuesMutex);
                if (queue->replies.empty()) {
                    giveBack(account, *queue);
                    g_queues.erase(client);
                    return Served::all;
                }
                reply = queue->replies.take();
                settle(*account, *queue);
            }
            queue->next =
                reply.bounce ? bounceTextFrom(reply.text, reply.to) : std::move(reply.text);
            queue->nextCharged = textHeapBytes(queue->next);
            chargeWaiting(*account, queue->nextCharged);
            queue->hasNext = true;
        }
        if (!sendMade(con, queue->next))
            return Served::roomFull;
        refundWaiting(*account, queue->nextCharged);
        queue->next = std::string();
        queue->nextCharged = 0;
        queue->hasNext = false;
        account->removeWaitingReplies(1);
    }
    return Served::outOfTime;
}

void armRoomTick(WsServer& server) {
    if (g_roomTickArmed)
        return;
    auto timer = std::make_shared<asio::steady_timer>(server.get_io_service(), kRoomTick);
    g_roomTickArmed = true;
    timer->async_wait([timer, endpoint = &server](const asio::error_code&) {
        g_roomTickArmed = false;
        try {
            replyTurn(*endpoint);
        } catch (...) {
        }
    });
}

// Every client in turn, from where the last turn stopped.
void replyTurn(WsServer& server) {
    const Clock::time_point until = Clock::now() + kTurnBudget;
    auto timeLeft = [until] { return Clock::now() < until; };
    std::vector<std::weak_ptr<QueueAccount>> clients;
    {
        std::lock_guard<std::mutex> lock(g_queuesMutex);
        auto from = g_queues.lower_bound(g_nextClient);
        for (auto it = from; it != g_queues.end(); ++it)
            clients.push_back(it->first);
        for (auto it = g_queues.begin(); it != from; ++it)
            clients.push_back(it->first);
    }
    bool outOfTime = false;
    for (const std::weak_ptr<QueueAccount>& client : clients) {
        if (serveClient(client, timeLeft) == Served::outOfTime || !timeLeft()) {
            g_nextClient = client;
            outOfTime = true;
            break;
        }
    }
    bool waiting = false;
    {
        std::lock_guard<std::mutex> lock(g_queuesMutex);
        waiting = !g_queues.empty();
    }
    if (outOfTime)
        queueReplyTurn(server);
    else if (waiting)
        armRoomTick(server);
}

} // namespace

bool sendReply(WsServer& server, const WsServer::connection_ptr& con, std::string text) {
    if (con->account->waitingReplies() == 0 && sendNow(con, text))
        return true;
    return holdInOrder(server, con, WaitingReply{false, {}, std::move(text)}, false);
}

void sendBounce(WsServer& server, const WsServer::connection_ptr& con, const std::string& to,
                const nlohmann::json& echoed) {
    if (con->account->waitingReplies() == 0) {
        std::string text = bounceTextOf(echoed, to);
        if (sendNow(con, text))
            return;
    }
    if (!echoed.empty()) {
        std::string keys = echoed.dump();
        const size_t keyBytes = keys.size();
        if (holdInOrder(server, con, WaitingReply{true, to, std::move(keys)}, false) ||
            con->account->dropped())
            return;
        writeLogLine("-999 reply without its other keys, no room for their " +
                     std::to_string(keyBytes) + " bytes:" + escapeControlBytes(to));
    }
    holdInOrder(server, con, WaitingReply{true, to, "{}"}, true);
}

void forgetClientReplies() {
    std::map<std::weak_ptr<QueueAccount>, ClientQueue, std::owner_less<>> queues;
    {
        std::lock_guard<std::mutex> lock(g_queuesMutex);
        queues.swap(g_queues);
    }
    for (const auto& [client, queue] : queues)
        giveBack(client.lock(), queue);
    g_replyTurn.reset();
    g_nextClient.reset();
    g_roomTickArmed = false;
}
