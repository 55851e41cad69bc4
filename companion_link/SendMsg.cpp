// The one way anything in the plug-in sends a message to a client.
#include <nlohmann/json.hpp>

#include <iostream>

#include "companion_link/LinkGlobals.h"
#include "companion_link/LogText.h"
#include "companion_link/MessageDepth.h"
#include "companion_link/SendParsedMsg.h"
#include "companion_link/WebsocketSvrManager.h"

namespace {

// Bytes that may wait queued for one connection: twice the largest message a client may
// send. A client that does not read would otherwise make the process grow without bound.
// The library does not count the write under way (at most what was queued when it began),
// so one connection holds at most about twice this.
constexpr size_t kMaxQueuedBytes = 64 * 1000 * 1000;

struct Attempt {
    bool queued = false;
    // Set when the text would have passed the cap: the connection to close, and its ids.
    WsServer::connection_ptr overflowing;
    std::string ids;
};

// Every id under which `con` stands, for the log. Under g_wsMutex.
std::string idsOf(const WsServer::connection_ptr& con) {
    std::string ids;
    for (const auto& [id, hdl] : g_wsConnections) {
        if (hdl.lock() == con)
            ids += (ids.empty() ? "" : " ") + id;
    }
    return ids;
}

// Queues one text frame on the connection registered under `id`; the server thread writes
// it out. Works from any thread and needs no manager or endpoint object. Under g_wsMutex.
Attempt queueTextTo(const std::string& id, const std::string& text) {
    Attempt attempt;
    auto entry = g_wsConnections.find(id);
    if (entry == g_wsConnections.end())
        return attempt;
    auto con = std::static_pointer_cast<WsServer::connection_type>(entry->second.lock());
    if (!con || con->get_state() != websocketpp::session::state::open)
        return attempt;
    size_t buffered = con->get_buffered_amount();
    if (buffered > kMaxQueuedBytes || text.size() > kMaxQueuedBytes - buffered) {
        attempt.overflowing = con;
        attempt.ids = idsOf(con);
        return attempt;
    }
    attempt.queued = !con->send(text, websocketpp::frame::opcode::text);
    return attempt;
}

// A client too slow to take what is sent to it is closed, with a close frame after what
// is already queued; the library drops it if it has not answered within its close
// handshake time. It is not in the client table's way meanwhile: a connection that is
// not open receives nothing, and its ids get the -999 reply.
void closeSlowReader(const Attempt& attempt) {
    std::cout << "send queue full, close connect:" << escapeControlBytes(attempt.ids) << std::endl;
    websocketpp::lib::error_code ec;
    attempt.overflowing->close(websocketpp::close::status::policy_violation, "send queue full", ec);
}

// Sends `text` to `id`, after writing `logLine` (if any) under the same lock. Nothing
// that can fail or recurse on the message runs while the lock is held.
bool deliver(const std::string& id, const std::string& text, const std::string* logLine) {
    Attempt attempt;
    {
        std::lock_guard<std::mutex> lock(g_wsMutex);
        if (logLine != nullptr)
            std::cout << *logLine << std::endl;
        try {
            attempt = queueTextTo(id, text);
        } catch (...) {
            attempt = Attempt();
        }
    }
    if (attempt.overflowing) {
        try {
            closeSlowReader(attempt);
        } catch (...) {
        }
    }
    return attempt.queued;
}

} // namespace

bool WebsocketSvrManager::sendMsg(std::string to, std::string text) {
    return sendParsedMsg(to, text, parseMessage(text, kMaxSentDepth));
}

bool sendParsedMsg(const std::string& to, const std::string& text, nlohmann::json message) {
    // The log line is put together before the lock and written in one piece under it, so a
    // large text costs fewer writes to the log and less time holding the lock.
    static const char kLabel[] = "sendMsg datas:";
    std::string line;
    line.reserve(sizeof kLabel - 1 + text.size());
    line.append(kLabel, sizeof kLabel - 1).append(text);

    auto typeField = message.find("action_type");
    if (typeField == message.end() || !typeField->is_string()) {
        {
            std::lock_guard<std::mutex> lock(g_wsMutex);
            std::cout << line << std::endl;
        }
        // Missing or not a string: the library's own error leaves sendMsg; nothing is sent.
        message.at("action_type").get<std::string>();
    }
    std::string type = typeField->get<std::string>();

    bool delivered = deliver(to, text, &line);
    // Replies and messages for the plug-in itself never bounce, so nothing ping-pongs.
    if (delivered || type == "return" || to == "ps_native")
        return delivered;

    std::string from = message.at("from").get<std::string>();
    std::string reply;
    try {
        message["data"] = {{"code", -999}, {"msg", "not send msg to service"}};
        message["action_type"] = "return";
        message["to"] = from;
        message["from"] = "ps_native";
        reply = message.dump();
    } catch (...) {
        return delivered;
    }
    deliver(from, reply, nullptr);
    return delivered;
}
