#include "companion_link/routing/SenderBounces.h"

#include <asio/post.hpp>
#include <asio/steady_timer.hpp>

#include <chrono>
#include <deque>
#include <map>
#include <memory>
#include <mutex>
#include <vector>

#include "companion_link/accounts/QueueAdmission.h"
#include "companion_link/routing/ClientIds.h"
#include "companion_link/transport/ConnectionHandle.h"
#include "companion_link/transport/LinkMessage.h"
#include "companion_link/transport/WebsocketSvrManager.h"

namespace {

using Clock = std::chrono::steady_clock;

// How long one turn of the loop makes -999 replies before the other clients' reads and
// writes go on: a few ms, however many wait.
constexpr std::chrono::milliseconds kTurnBudget{3};
// How soon the senders whose reply rooms are full are looked at again.
constexpr std::chrono::milliseconds kRoomTick{10};

// A -999 reply waiting for its sender's reply room: the id it goes to, and the top-level
// keys it echoes besides the four it sets, as the text of a JSON object.
struct WaitingBounce {
    std::string to;
    std::string echoed;
    size_t cost = 0;
};

// What a text holds on the heap, with the heap's bookkeeping; nothing when it fits in place.
size_t heapBytes(const std::string& text) {
    static const size_t inPlace = std::string().capacity();
    return text.capacity() > inPlace ? text.capacity() + 1 + 16 : 0;
}

// What a waiting reply holds: its slot in its sender's queue, and its texts.
size_t costOf(const WaitingBounce& bounce) {
    return sizeof(WaitingBounce) + heapBytes(bounce.to) + heapBytes(bounce.echoed);
}

// One sender's waiting replies, the oldest first.
struct SenderQueue {
    websocketpp::connection_hdl connection;
    std::deque<WaitingBounce> bounces;
    // The first one's frame, once made: kept while the room stays full.
    LinkMessage::ptr next;
};

// A waiting reply handed over from any thread, charged already.
struct Arrival {
    websocketpp::connection_hdl connection;
    std::weak_ptr<QueueAccount> account;
    WaitingBounce bounce;
};

// Handed over from any thread.
std::mutex g_handOverMutex;
std::vector<Arrival> g_arrivals;
std::vector<LinkMessage*> g_dropped; // messages of dropped connections, to be freed
bool g_turnQueued = false;

// Only on the server thread.
std::deque<LinkMessage*> g_toFree;
std::map<std::weak_ptr<QueueAccount>, SenderQueue, std::owner_less<>> g_waiting;
// Where the next turn begins, so that every sender has its turn.
std::weak_ptr<QueueAccount> g_nextSender;
bool g_tickArmed = false;

// The keys a -999 reply to `message` echoes: its top-level keys but the four the reply
// sets; none when they were past their bound.
nlohmann::json echoedKeys(const ParsedMessage& message) {
    nlohmann::json keys = nlohmann::json::object();
    for (auto it = message.tree.begin(); it != message.tree.end(); ++it) {
        const std::string& key = it.key();
        if (key != "data" && key != "action_type" && key != "to" && key != "from")
            keys[key] = it.value();
    }
    return keys;
}

std::string replyText(nlohmann::json keys, const std::string& sender) {
    keys["data"] = {{"code", -999}, {"msg", "not send msg to service"}};
    keys["action_type"] = "return";
    keys["to"] = sender;
    keys["from"] = kPluginClientId;
    return keys.dump();
}

// Queues `frame` for `con` if its reply room has space for it. One larger than the whole
// room, once the room is empty, is admitted as any other frame.
bool sendInReplyRoom(const WsServer::connection_ptr& con, const LinkMessage::ptr& frame) {
    const size_t cost = queuedMessageCost(frame->get_payload().capacity());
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
    frame->adoptReservation(con->account, cost, pool);
    con->send(frame); // on a connection no longer open the frame is freed and gives its room back
    return true;
}

void turn(WsServer* server);

void queueTurn(WsServer& server) {
    {
        std::lock_guard<std::mutex> lock(g_handOverMutex);
        if (g_turnQueued)
            return;
        g_turnQueued = true;
    }
    asio::post(server.get_io_service(), [server = &server] { turn(server); });
}

void armTick(WsServer* server) {
    if (g_tickArmed)
        return;
    auto timer = std::make_shared<asio::steady_timer>(server->get_io_service(), kRoomTick);
    g_tickArmed = true;
    timer->async_wait([timer, server](const asio::error_code&) {
        g_tickArmed = false;
        turn(server);
    });
}

void waitForReplyRoom(WsServer& server, const WsServer::connection_ptr& con,
                      const std::string& sender, std::string echoed) {
    WaitingBounce bounce{sender, std::move(echoed)};
    bounce.cost = costOf(bounce);
    // As any frame queued for the sender: past its own limit it is dropped if it holds the
    // others out, and otherwise this reply is refused.
    if (!reserveQueueSpace(con, bounce.cost))
        return;
    con->account->bouncesWaiting(bounce.cost);
    {
        std::lock_guard<std::mutex> lock(g_handOverMutex);
        g_arrivals.push_back({con->get_handle(), con->account, std::move(bounce)});
    }
    queueTurn(server);
}

// Gives back what `bounces` hold on `account`, if it is still there.
void giveBack(const std::weak_ptr<QueueAccount>& account,
              const std::deque<WaitingBounce>& bounces) {
    std::shared_ptr<QueueAccount> held = account.lock();
    if (!held)
        return;
    for (const WaitingBounce& bounce : bounces) {
        held->refund(bounce.cost, Pool::relayed);
        held->bouncesLeft(bounce.cost);
    }
}

void takeArrivals() {
    std::vector<Arrival> arrivals;
    {
        std::lock_guard<std::mutex> lock(g_handOverMutex);
        arrivals.swap(g_arrivals);
    }
    for (Arrival& arrival : arrivals) {
        SenderQueue& queue = g_waiting[arrival.account];
        queue.connection = arrival.connection;
        queue.bounces.push_back(std::move(arrival.bounce));
    }
}

// Makes the replies of one sender that its room takes, while `timeLeft`. False when the
// sender is gone, with what it held given back.
template <class TimeLeft>
bool makeReplies(const std::weak_ptr<QueueAccount>& sender, SenderQueue& queue, TimeLeft timeLeft) {
    std::shared_ptr<QueueAccount> account = sender.lock();
    WsServer::connection_ptr con = connectionOf(queue.connection);
    if (!account || !con || account->dropped()) {
        giveBack(sender, queue.bounces);
        return false;
    }
    while (!queue.bounces.empty() && timeLeft()) {
        const WaitingBounce& bounce = queue.bounces.front();
        if (!queue.next)
            queue.next = LinkMessage::preparedText(
                replyText(nlohmann::json::parse(bounce.echoed), bounce.to));
        if (!sendInReplyRoom(con, queue.next))
            break;
        queue.next.reset();
        account->refund(bounce.cost, Pool::relayed);
        account->bouncesLeft(bounce.cost);
        queue.bounces.pop_front();
    }
    return !queue.bounces.empty();
}

// Every sender in turn, from where the last turn stopped; true when time ran out first.
template <class TimeLeft> bool makeWaitingReplies(TimeLeft timeLeft) {
    auto it = g_waiting.lower_bound(g_nextSender);
    for (size_t visits = g_waiting.size(); visits > 0; --visits) {
        if (it == g_waiting.end())
            it = g_waiting.begin();
        if (!timeLeft()) {
            g_nextSender = it->first;
            return true;
        }
        it = makeReplies(it->first, it->second, timeLeft) ? std::next(it) : g_waiting.erase(it);
    }
    return false;
}

// Frees a message of a dropped connection, whose sender hears if it was never written
// (unless the server stops meanwhile).
void freeDropped(std::unique_ptr<LinkMessage> message) {
    if (!message->takeUnwrittenNotice() || g_wsStopping)
        return;
    ParsedMessage keys =
        readMessage(message->get_payload(), ReadPlan{true, nullptr}, kMaxSentDepth);
    if (keys.envelope.from)
        bounceToSender(*keys.envelope.from, keys);
}

void turn(WsServer* server) {
    try {
        {
            std::lock_guard<std::mutex> lock(g_handOverMutex);
            g_turnQueued = false;
            g_toFree.insert(g_toFree.end(), g_dropped.begin(), g_dropped.end());
            g_dropped.clear();
        }
        const Clock::time_point until = Clock::now() + kTurnBudget;
        auto timeLeft = [until] { return Clock::now() < until; };
        while (!g_toFree.empty() && timeLeft()) {
            // What it holds stays counted until then.
            std::unique_ptr<LinkMessage> message(g_toFree.front());
            g_toFree.pop_front();
            try {
                freeDropped(std::move(message));
            } catch (...) {
            }
        }
        takeArrivals();
        const bool outOfTime = makeWaitingReplies(timeLeft);
        if (outOfTime || !g_toFree.empty())
            queueTurn(*server);
        else if (!g_waiting.empty())
            armTick(server);
    } catch (...) {
    }
}

} // namespace

void bounceToSender(const std::string& sender, const ParsedMessage& message) {
    if (sender == kPluginClientId)
        return;
    Addressee addressee = addresseeById(sender);
    const WsServer::connection_ptr& con = addressee.con;
    if (!con || con->account->dropped())
        return;
    nlohmann::json keys = echoedKeys(message);
    // None of its replies wait: this one goes now if its room has space.
    if (con->account->bouncesWaiting() == 0 &&
        sendInReplyRoom(con, LinkMessage::preparedText(replyText(keys, sender))))
        return;
    waitForReplyRoom(*addressee.server, con, sender, keys.dump());
}

void freeDroppedLater(LinkMessage* message) {
    // Only a message of the run in use waits for its turn: one of a run let go of, or one
    // freed while the server stops, tells no one and is freed at once.
    std::shared_ptr<WsServer> server = serverOfRun(message->serverRun());
    bool post = false;
    {
        std::lock_guard<std::mutex> lock(g_handOverMutex);
        if (server && !g_wsStopping) {
            g_dropped.push_back(message);
            post = !g_turnQueued;
            g_turnQueued = true;
            message = nullptr;
        }
    }
    delete message;
    if (post)
        asio::post(server->get_io_service(), [endpoint = server.get()] { turn(endpoint); });
}

void forgetSenderBounces() {
    std::vector<Arrival> arrivals;
    std::vector<LinkMessage*> dropped;
    {
        std::lock_guard<std::mutex> lock(g_handOverMutex);
        arrivals.swap(g_arrivals);
        dropped.swap(g_dropped);
        g_turnQueued = false;
    }
    for (LinkMessage* message : dropped)
        delete message;
    for (LinkMessage* message : g_toFree)
        delete message;
    g_toFree.clear();
    for (const Arrival& arrival : arrivals)
        giveBack(arrival.account, {arrival.bounce});
    for (const auto& [account, queue] : g_waiting)
        giveBack(account, queue.bounces);
    g_waiting.clear();
    g_nextSender.reset();
    g_tickArmed = false;
}
