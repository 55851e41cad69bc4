// The one way anything in the plug-in sends a message to a client.
#include <nlohmann/json.hpp>

#include "companion_link/ClientIds.h"
#include "companion_link/LinkGlobals.h"
#include "companion_link/QueueAdmission.h"
#include "companion_link/SendCheckedMsg.h"
#include "companion_link/WebsocketSvrManager.h"
#include "controller/LogText.h"

namespace {

// The live connection registered under `id`, or null. The lock covers only the lookup;
// whether it is still open, send() tells under the connection's own lock.
WsServer::connection_ptr connectionOf(const std::string& id) {
    std::lock_guard<std::mutex> lock(g_wsMutex);
    auto entry = g_wsConnections.find(id);
    if (entry == g_wsConnections.end())
        return nullptr;
    return std::static_pointer_cast<WsServer::connection_type>(entry->second.lock());
}

// Queues `text` as one text frame for the client registered under `id`; the server thread
// writes it out. The frame is copied and prepared outside every lock, and queueing it
// costs the same whatever its size, so a send from Photoshop's main thread never waits
// behind a large relay.
bool deliver(const std::string& id, const std::string& text) {
    if (id == kPluginClientId)
        return false;
    WsServer::connection_ptr con = connectionOf(id);
    // A dropped connection is sent nothing: no need to copy the frame.
    if (!con || con->account->dropped())
        return false;
    LinkMessage::ptr frame = LinkMessage::preparedText(text);
    size_t cost = queuedMessageCost(frame->get_payload().capacity());
    if (!reserveQueueSpace(con, cost))
        return false;
    frame->adoptReservation(con->account, cost);
    return !con->send(frame);
}

} // namespace

bool WebsocketSvrManager::sendMsg(std::string to, std::string text) {
    return sendCheckedMsg(to, text, readEnvelope(text, kMaxSentDepth));
}

bool sendCheckedMsg(const std::string& to, const std::string& text,
                    const MessageEnvelope& envelope) {
    static const char kLabel[] = "sendMsg datas:";
    std::string line;
    line.reserve(sizeof kLabel - 1 + text.size());
    line.append(kLabel, sizeof kLabel - 1);
    appendEscapedForLog(line, text, true);
    writeLogLine(std::move(line));

    // Missing or not a string: nothing is sent.
    if (!envelope.actionType)
        throw nlohmann::json::type_error::create(302, "\"action_type\" is not a string", nullptr);

    bool delivered = false;
    try {
        delivered = deliver(to, text);
    } catch (...) {
    }
    // Replies and messages for the plug-in itself never bounce, so nothing ping-pongs.
    if (delivered || *envelope.actionType == "return" || to == kPluginClientId)
        return delivered;

    if (!envelope.from)
        throw nlohmann::json::type_error::create(302, "\"from\" is not a string", nullptr);
    try {
        // The reply keeps every other key of the message, so only it needs the whole tree.
        nlohmann::json message = parseMessage(text, kMaxSentDepth);
        message["data"] = {{"code", -999}, {"msg", "not send msg to service"}};
        message["action_type"] = "return";
        message["to"] = *envelope.from;
        message["from"] = kPluginClientId;
        deliver(*envelope.from, message.dump());
    } catch (...) {
    }
    return delivered;
}
