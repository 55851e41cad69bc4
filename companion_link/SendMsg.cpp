// The one way anything in the plug-in sends a message to a client.
#include <nlohmann/json.hpp>

#include <iostream>

#include "companion_link/LinkGlobals.h"
#include "companion_link/SendParsedMsg.h"
#include "companion_link/WebsocketSvrManager.h"

namespace {

// Queues one text frame on the connection registered under `id`; the server thread
// writes it out. Works from any thread and needs no manager or endpoint object.
bool sendTextTo(const std::string& id, const std::string& text) {
    auto entry = g_wsConnections.find(id);
    if (entry == g_wsConnections.end())
        return false;
    auto con = std::static_pointer_cast<WsServer::connection_type>(entry->second.lock());
    if (!con || con->get_state() != websocketpp::session::state::open)
        return false;
    return !con->send(text, websocketpp::frame::opcode::text);
}

} // namespace

bool WebsocketSvrManager::sendMsg(std::string to, std::string text) {
    return sendParsedMsg(to, text, nlohmann::json::parse(text));
}

bool sendParsedMsg(const std::string& to, const std::string& text, nlohmann::json message) {
    // The log line is put together before the lock and written in one piece under it, so a
    // large text costs fewer writes to the log and less time holding the lock.
    static const char kLabel[] = "sendMsg datas:";
    std::string line;
    line.reserve(sizeof kLabel - 1 + text.size());
    line.append(kLabel, sizeof kLabel - 1).append(text);

    std::lock_guard<std::mutex> lock(g_wsMutex);
    std::cout << line << std::endl;
    std::string type = message.at("action_type").get<std::string>();

    bool delivered = false;
    try {
        delivered = sendTextTo(to, text);
    } catch (...) {
        delivered = false;
    }
    // Replies and messages for the plug-in itself never bounce, so nothing ping-pongs.
    if (delivered || type == "return" || to == "ps_native")
        return delivered;

    std::string from = message.at("from").get<std::string>();
    message["data"] = {{"code", -999}, {"msg", "not send msg to service"}};
    message["action_type"] = "return";
    message["to"] = from;
    message["from"] = "ps_native";
    try {
        sendTextTo(from, message.dump());
    } catch (...) {
    }
    return delivered;
}
