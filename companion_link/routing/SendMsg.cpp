// The one way anything in the plug-in sends a message to a client.
#include <nlohmann/json.hpp>

#include <asio/post.hpp>

#include "companion_link/routing/ClientIds.h"
#include "companion_link/transport/LinkGlobals.h"
#include "companion_link/accounts/QueueAdmission.h"
#include "companion_link/routing/SendCheckedMsg.h"
#include "companion_link/routing/UnwrittenBounce.h"
#include "companion_link/transport/WebsocketSvrManager.h"
#include "controller/LogText.h"

namespace {

// The live connection registered under `id`, with its endpoint: a connection must never
// outlive its endpoint, which a stop on another thread may be letting go of. Taken
// together under the table's lock, since every id in the table is of the endpoint in use
// (a stop takes them all out before it lets go), so the connection found is never one of
// an endpoint already stopped. The lock covers only the lookup; whether the connection is
// still open, send() tells under the connection's own lock.
struct Addressee {
    std::shared_ptr<WsServer> server; // let go of after the connection
    WsServer::connection_ptr con;
};

Addressee addresseeById(const std::string& id) {
    std::lock_guard<std::mutex> lock(g_wsMutex);
    auto entry = g_wsConnections.find(id);
    if (entry == g_wsConnections.end())
        return {};
    Addressee addressee{serverInUse(), nullptr};
    if (addressee.server)
        addressee.con = std::static_pointer_cast<WsServer::connection_type>(entry->second.lock());
    return addressee;
}

// Queues `text` as one text frame for the client registered under `id`; the server thread
// writes it out. The frame is copied and prepared outside every lock, and queueing it
// costs the same whatever its size, so a send from Photoshop's main thread never waits
// behind a large relay.
bool deliver(const std::string& id, const std::string& text, FrameKind kind,
             bool tellSenderIfUnwritten = false) {
    if (id == kPluginClientId)
        return false;
    Addressee addressee = addresseeById(id);
    const WsServer::connection_ptr& con = addressee.con;
    // A dropped connection is sent nothing: no need to copy the frame.
    if (!con || con->account->dropped())
        return false;
    LinkMessage::ptr frame = LinkMessage::preparedText(text);
    size_t cost = queuedMessageCost(frame->get_payload().capacity());
    std::optional<Pool> pool = reserveQueueSpace(con, cost, kind);
    if (!pool)
        return false;
    frame->adoptReservation(con->account, cost, *pool);
    if (tellSenderIfUnwritten)
        frame->tellSenderIfUnwritten(con->serverRun);
    if (!con->send(frame))
        return true;
    frame->forgetSender();
    return false;
}

// The message with "data" replaced and sent back to whoever sent it. Made from the
// message's other top-level keys, "data" never built; when those keys hold more than a
// reply may be built from, the reply carries its four keys alone, so that it reaches the
// sender of a message of any size.
std::string bounceReply(const ParsedMessage& message, const std::string& sender) {
    nlohmann::json reply = nlohmann::json::object();
    for (auto it = message.tree.begin(); it != message.tree.end(); ++it)
        if (it.key() != "data")
            reply[it.key()] = it.value();
    reply["data"] = {{"code", -999}, {"msg", "not send msg to service"}};
    reply["action_type"] = "return";
    reply["to"] = sender;
    reply["from"] = kPluginClientId;
    return reply.dump();
}

// Sends `text`, which `message` was read from, and tells its sender when it did not go
// out; otherwise as WebsocketSvrManager::sendMsg.
bool sendParsedMsg(const std::string& to, const std::string& text, const ParsedMessage& message,
                   FrameKind kind) {
    static const char kLabel[] = "sendMsg datas:";
    std::string line;
    line.reserve(sizeof kLabel - 1 + text.size());
    line.append(kLabel, sizeof kLabel - 1);
    appendEscapedForLog(line, text, true);
    writeLogLine(std::move(line));

    const MessageEnvelope& envelope = message.envelope;
    // Missing or not a string: nothing is sent.
    if (!envelope.actionType)
        throw nlohmann::json::type_error::create(302, "\"action_type\" is not a string", nullptr);

    // Replies and messages for the plug-in itself never bounce, so nothing ping-pongs.
    const bool bounces = *envelope.actionType != "return" && to != kPluginClientId;
    bool delivered = false;
    try {
        delivered = deliver(to, text, kind, bounces);
    } catch (...) {
    }
    if (delivered || !bounces)
        return delivered;

    if (!envelope.from)
        throw nlohmann::json::type_error::create(302, "\"from\" is not a string", nullptr);
    try {
        if (message.keysAskedFor) {
            deliver(*envelope.from, bounceReply(message, *envelope.from), FrameKind::reply);
        } else {
            ParsedMessage keys = readMessage(text, ReadPlan{true, nullptr}, kMaxSentDepth);
            deliver(*envelope.from, bounceReply(keys, *envelope.from), FrameKind::reply);
        }
    } catch (...) {
    }
    return delivered;
}

// The -999 reply to the sender of `text`, a relayed message that was never written.
void bounceUnwritten(const std::string& text) {
    ParsedMessage keys = readMessage(text, ReadPlan{true, nullptr}, kMaxSentDepth);
    if (keys.envelope.from)
        deliver(*keys.envelope.from, bounceReply(keys, *keys.envelope.from), FrameKind::reply);
}

} // namespace

void bounceUnwrittenLater(std::string text, unsigned serverRun) {
    // A message may be freed on any thread, the endpoint's own teardown included.
    if (g_wsStopping)
        return;
    std::shared_ptr<WsServer> server = serverOfRun(serverRun);
    if (server == nullptr)
        return;
    asio::post(server->get_io_service(), [text = std::move(text)] {
        try {
            bounceUnwritten(text);
        } catch (...) {
        }
    });
}

bool WebsocketSvrManager::sendMsg(std::string to, std::string text) {
    // The plug-in's own messages rarely bounce: their other keys are read only then.
    ParsedMessage message = readMessage(text, ReadPlan{}, kMaxSentDepth);
    // Its replies, and the notice that it is closing, reach their client whatever the
    // others have queued.
    const std::optional<std::string>& type = message.envelope.actionType;
    FrameKind kind =
        type && (*type == "return" || *type == "ps_close") ? FrameKind::reply : FrameKind::relayed;
    return sendParsedMsg(to, text, message, kind);
}

bool sendCheckedMsg(const std::string& to, const std::string& text, const ParsedMessage& message) {
    return sendParsedMsg(to, text, message, FrameKind::relayed);
}
