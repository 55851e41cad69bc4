#include "companion_link/routing/ConnectionHandlers.h"

#include <asio/post.hpp>
#include <nlohmann/json.hpp>

#include <algorithm>
#include <optional>
#include <set>
#include <vector>

#include "companion_link/routing/ClientIds.h"
#include "companion_link/message/MessageParse.h"
#include "companion_link/transport/PeerPolicy.h"
#include "companion_link/accounts/QueueAdmission.h"
#include "companion_link/transport/QueryString.h"
#include "companion_link/accounts/ReceiveAdmission.h"
#include "companion_link/routing/SendCheckedMsg.h"
#include "companion_link/accounts/StallClock.h"
#include "companion_link/transport/WebsocketSvrManager.h"
#include "controller/HostState.h"
#include "controller/LogText.h"
#include "controller/RequestHandlers.h"

namespace {

// The open connections, registered or not, so stopping can close each. Touched only on
// the server thread.
std::set<websocketpp::connection_hdl, std::owner_less<websocketpp::connection_hdl>> g_open;
bool g_closingAll = false;

bool isSameConnection(const websocketpp::connection_hdl& closing,
                      const websocketpp::connection_hdl& entry) {
    std::shared_ptr<void> a = closing.lock();
    return a != nullptr && a == entry.lock();
}

// An id counts as taken only while its connection is alive.
bool isRegistered(const std::string& id) {
    auto it = g_wsConnections.find(id);
    return it != g_wsConnections.end() && !it->second.expired();
}

// The id a handshake asks for in its query, if any.
std::optional<std::string> queryId(const WsServer::connection_ptr& con) {
    std::map<std::string, std::string> params = parseQuery(getQueryString(con->get_resource()));
    auto id = params.find("id");
    if (id == params.end())
        return std::nullopt;
    return id->second;
}

bool peerIsLoopback(WsServer::connection_ptr con) {
    asio::error_code ec;
    asio::ip::tcp::endpoint peer = con->get_raw_socket().remote_endpoint(ec);
    return !ec && isLoopbackPeer(peer.address());
}

// Registers `from` for the connection that sent it, if the id is free and the connection
// may take one more. The plug-in's own id is never a client's.
void registerFrom(WsServer* server, websocketpp::connection_hdl hdl, const std::string& from) {
    if (from == kPluginClientId)
        return;
    WsServer::connection_ptr con = server->get_con_from_hdl(hdl);
    bool refused = false;
    {
        std::lock_guard<std::mutex> lock(g_wsMutex);
        if (isRegistered(from))
            return;
        refused = con->idsTaken >= kMaxIdsPerConnection || from.size() > kMaxIdBytes;
        if (!refused) {
            g_wsConnections[from] = hdl;
            ++con->idsTaken;
        }
    }
    if (refused)
        writeLogLine("from not registered:" + escapeControlBytes(from.substr(0, kMaxIdBytes)));
}

bool dataIsWorkedOn(const std::string& type) {
    return type == "run_tool" || isAnsweredRequestType(type);
}

void closeConnection(WsServer* server, websocketpp::connection_hdl hdl) {
    websocketpp::lib::error_code ec;
    server->close(hdl, websocketpp::close::status::going_away, "", ec);
}

// Stopping closes the open connections a few at a time, each turn queued behind the work
// the earlier turns made, so the loop finishes the closes it began. With thousands of
// clients, those it has not come to when stopping's grace ends have nothing under way but
// a read, and end the cheapest way: under Wine every step of a close is a round trip to
// the wineserver, and a close begun but not finished costs more steps to end than one
// never begun.
constexpr size_t kClosesPerTurn = 64;
std::vector<websocketpp::connection_hdl> g_toClose;

void closeSomeConnections(WsServer* server) {
    size_t turn = std::min(kClosesPerTurn, g_toClose.size());
    for (size_t i = 0; i < turn; ++i) {
        closeConnection(server, g_toClose.back());
        g_toClose.pop_back();
    }
    if (!g_toClose.empty())
        asio::post(server->get_io_service(), [server] { closeSomeConnections(server); });
}

} // namespace

void onTcpPreInit(WsServer* server, websocketpp::connection_hdl hdl) {
    try {
        WsServer::connection_ptr con = server->get_con_from_hdl(hdl);
        con->serverRun = currentServerRun();
        con->account->attach(hdl);
        if (peerIsLoopback(con))
            return;
        // Closing the socket here means not one byte of the peer's request is read.
        asio::error_code ec;
        con->get_raw_socket().shutdown(asio::ip::tcp::socket::shutdown_both, ec);
        con->get_raw_socket().close(ec);
    } catch (...) {
    }
}

bool onValidate(WsServer* server, websocketpp::connection_hdl hdl) {
    try {
        WsServer::connection_ptr con = server->get_con_from_hdl(hdl);
        // A handshake without a version never comes this far (transport/LinkHttp.h).
        // The plug-in's own id is never a client's: whoever held it would receive every
        // request sent to the plug-in. Nor is an id longer than a "from" may take.
        std::optional<std::string> id = queryId(con);
        if (!peerIsLoopback(con) || !isAllowedOrigin(con->get_origin()) ||
            (id && (*id == kPluginClientId || id->size() > kMaxIdBytes))) {
            con->set_status(websocketpp::http::status_code::forbidden);
            return false;
        }
        return true;
    } catch (...) {
        return false;
    }
}

void onOpen(WsServer* server, websocketpp::connection_hdl hdl) {
    if (g_closingAll) {
        // A handshake that finished after stopping began.
        closeConnection(server, hdl);
        return;
    }
    g_open.insert(hdl);
    try {
        writeLogLine("New Connection!");
        WsServer::connection_ptr con = server->get_con_from_hdl(hdl);
        // onValidate refused a handshake that asks for the plug-in's own id or too long a one.
        if (std::optional<std::string> id = queryId(con)) {
            {
                std::lock_guard<std::mutex> lock(g_wsMutex);
                g_wsConnections[*id] = hdl;
            }
            con->idsTaken = 1;
            writeLogLine("add new connect: " + escapeControlBytes(*id));
        }
        writeLogLine("path: " + escapeControlBytes(con->get_resource()));
    } catch (...) {
    }
}

void onClose(WsServer*, websocketpp::connection_hdl hdl) {
    g_open.erase(hdl);
    try {
        // Every id of the closing connection goes, so none is left pointing at nothing.
        // The log is written after the table is let go: the main thread may be waiting
        // for it.
        std::string lines;
        {
            std::lock_guard<std::mutex> lock(g_wsMutex);
            for (auto it = g_wsConnections.begin(); it != g_wsConnections.end();) {
                if (isSameConnection(hdl, it->second)) {
                    lines += "erase key:" + escapeControlBytes(it->first) + "\n";
                    it = g_wsConnections.erase(it);
                } else {
                    ++it;
                }
            }
        }
        writeLogLine(lines + "Connection closed!");
    } catch (...) {
    }
}

void onMessage(WsServer* server, websocketpp::connection_hdl hdl, WsServer::message_ptr msg) {
    ServerBusyScope busy; // nothing is written to any client meanwhile
    try {
        // The message outlives this call: no copy of the payload is needed.
        const std::string& payload = msg->get_payload();
        // The one read of the message, checked whole: text that is not JSON, too deep, or
        // not UTF-8 fails here, and nothing is registered, relayed or answered; the
        // connection stays open. It builds the top-level keys a reply keeps, and "data"
        // only for a request the plug-in works on.
        ParsedMessage message = readMessage(payload, ReadPlan{true, dataIsWorkedOn});
        const MessageEnvelope& envelope = message.envelope;
        if (!envelope.to || !envelope.from)
            return;
        const std::string from = *envelope.from;
        registerFrom(server, hdl, from);
        if (!envelope.actionType)
            return;
        const std::string type = *envelope.actionType;

        if (type == "run_tool") {
            HostState::instance()->handleRequest(std::move(message), payload);
            return;
        }
        sendCheckedMsg(*envelope.to, payload, message);
        if (!isAnsweredRequestType(type))
            return;
        std::string reply = HostState::instance()->handleRequest(std::move(message), payload);
        if (reply.empty())
            return;
        bool senderKnown;
        {
            std::lock_guard<std::mutex> lock(g_wsMutex);
            senderKnown = isRegistered(from);
        }
        if (senderKnown)
            WebsocketSvrManager::sendMsg(from, reply);
    } catch (...) {
    }
}

bool onPing(WsServer* server, websocketpp::connection_hdl hdl, std::string payload) {
    try {
        // The library queues the pong by itself: it is admitted like any frame, so a client
        // that pings and never reads meets the same limits.
        WsServer::connection_ptr con = server->get_con_from_hdl(hdl);
        size_t cost = queuedMessageCost(payload.size());
        std::optional<Pool> pool = reserveQueueSpace(con, cost);
        if (!pool)
            return false;
        con->account->refund(cost, *pool); // charged again when the library prepares the pong
        return true;
    } catch (...) {
        return false;
    }
}

void closeAllConnections(WsServer* server) {
    g_closingAll = true;
    stopAdmittingWaitingConnections();
    websocketpp::lib::error_code ec;
    if (server->is_listening())
        server->stop_listening(ec);
    // Copy: a close can call onClose at once, which edits the set.
    g_toClose.assign(g_open.begin(), g_open.end());
    closeSomeConnections(server);
}

void resetConnectionTracking() {
    g_closingAll = false;
    g_open.clear();
    g_toClose.clear();
    resetReceiveAdmission();
}
