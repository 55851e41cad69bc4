#include "companion_link/ConnectionDrop.h"

#include <asio/post.hpp>

#include <unordered_map>

#include "companion_link/AccountRegistry.h"
#include "companion_link/QueueAccount.h"
#include "controller/LogText.h"

namespace {

void abortConnection(const websocketpp::connection_hdl& hdl) {
    auto con = std::static_pointer_cast<WsServer::connection_type>(hdl.lock());
    if (!con)
        return;
    // Closing alone would leave a write to a peer that does not read pending under Wine;
    // cancelling first ends it at once with "operation aborted", and the library then
    // ends the connection through its close handler.
    asio::error_code ec;
    con->get_raw_socket().cancel(ec);
    con->get_raw_socket().close(ec);
    // A read held back for room now fails at once, so the library sees the end even when
    // nothing else was under way.
    con->get_socket().resumeReading();
}

// Every id under which each of `cons` stands, for the log.
std::vector<std::string> idsOf(const std::vector<std::shared_ptr<void>>& cons) {
    std::unordered_map<void*, size_t> at;
    for (size_t i = 0; i < cons.size(); ++i)
        at.emplace(cons[i].get(), i);
    std::vector<std::string> ids(cons.size());
    std::lock_guard<std::mutex> lock(g_wsMutex);
    for (const auto& [id, hdl] : g_wsConnections) {
        auto found = at.find(hdl.lock().get());
        if (found != at.end())
            ids[found->second] += (ids[found->second].empty() ? "" : " ") + id;
    }
    return ids;
}

} // namespace

void dropConnection(websocketpp::connection_hdl connection) {
    WsServer* server = g_wsServer.get();
    if (server == nullptr)
        return;
    asio::post(server->get_io_service(), [connection] {
        try {
            abortConnection(connection);
        } catch (...) {
        }
    });
}

void dropHoldingConnection(const websocketpp::connection_hdl& connection, const char* line) {
    dropHoldingConnections({connection}, line);
}

void dropHoldingConnections(const std::vector<websocketpp::connection_hdl>& connections,
                            const char* line) {
    std::vector<std::shared_ptr<void>> marked;
    std::vector<websocketpp::connection_hdl> handles;
    for (const websocketpp::connection_hdl& connection : connections) {
        auto con = std::static_pointer_cast<WsServer::connection_type>(connection.lock());
        if (!con || !con->account->markDropped())
            continue; // gone, or already on its way out
        marked.push_back(con);
        handles.push_back(connection);
    }
    if (marked.empty())
        return;
    std::vector<std::string> ids = idsOf(marked);
    std::string lines;
    for (const std::string& id : ids)
        lines += (lines.empty() ? "" : "\n") + (line + escapeControlBytes(id));
    writeLogLine(lines);
    for (const websocketpp::connection_hdl& connection : handles)
        dropConnection(connection);
}

void abortEveryConnection() {
    for (const websocketpp::connection_hdl& connection : everyAccountedConnection()) {
        try {
            abortConnection(connection);
        } catch (...) {
        }
    }
}
