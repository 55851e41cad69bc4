// The one way anything in the plug-in sends a message to a client.
#include <nlohmann/json.hpp>

#include "companion_link/ClientIds.h"
#include "companion_link/LinkGlobals.h"
#include "companion_link/MessageDepth.h"
#include "companion_link/QueueAdmission.h"
#include "companion_link/SendParsedMsg.h"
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
    return sendParsedMsg(to, text, parseMessage(text, kMaxSentDepth));
}

bool sendParsedMsg(const std::string& to, const std::string& text, nlohmann::json message) {
    static const char kLabel[] = "sendMsg datas:";
    std::string line;
    line.reserve(sizeof kLabel - 1 + text.size());
    line.append(kLabel, sizeof kLabel - 1);
    appendEscapedForLog(line, text, true);
    writeLogLine(std::move(line));

    // Missing or not a string: the library's own error leaves sendMsg; nothing is sent.
    std::string type = message.at("action_type").get<std::string>();

    bool delivered = false;
    try {
        delivered = deliver(to, text);
    } catch (...) {
    }
    // Replies and messages for the plug-in itself never bounce, so nothing ping-pongs.
    if (delivered || type == "return" || to == kPluginClientId)
        return delivered;

    std::string from = message.at("from").get<std::string>();
    try {
        message["data"] = {{"code", -999}, {"msg", "not send msg to service"}};
        message["action_type"] = "return";
        message["to"] = from;
        message["from"] = kPluginClientId;
        deliver(from, message.dump());
    } catch (...) {
    }
    return delivered;
}
