// The one way anything in the plug-in sends a message to a client.
#include <nlohmann/json.hpp>

#include "companion_link/routing/ClientIds.h"
#include "companion_link/transport/ConnectionHandle.h"
#include "companion_link/transport/LinkGlobals.h"
#include "companion_link/accounts/QueueAdmission.h"
#include "companion_link/routing/ClientReplies.h"
#include "companion_link/routing/SendCheckedMsg.h"
#include "companion_link/routing/SenderBounces.h"
#include "companion_link/transport/WebsocketSvrManager.h"
#include "controller/LogText.h"

namespace {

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
    // The plug-in's replies to a client go in one order, through its reply room.
    if (kind == FrameKind::reply)
        return sendReply(*addressee.server, con, text);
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
        if (message.keysAskedFor)
            bounceToSender(*envelope.from, message);
        else
            bounceToSender(*envelope.from,
                           readMessage(text, ReadPlan{true, nullptr}, kMaxSentDepth));
    } catch (...) {
    }
    return delivered;
}

} // namespace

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
