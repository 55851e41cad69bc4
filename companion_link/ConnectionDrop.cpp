#include "companion_link/ConnectionDrop.h"

#include <asio/post.hpp>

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

// Every id under which `con` stands, for the log.
std::string idsOf(const std::shared_ptr<void>& con) {
    std::lock_guard<std::mutex> lock(g_wsMutex);
    std::string ids;
    for (const auto& [id, hdl] : g_wsConnections) {
        if (hdl.lock() == con)
            ids += (ids.empty() ? "" : " ") + id;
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
    auto con = std::static_pointer_cast<WsServer::connection_type>(connection.lock());
    if (!con || !con->account->markDropped())
        return; // gone, or already on its way out
    writeLogLine(line + escapeControlBytes(idsOf(con)));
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
