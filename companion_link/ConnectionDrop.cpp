#include "companion_link/ConnectionDrop.h"

#include <asio/post.hpp>

#include "companion_link/QueueAccount.h"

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

void abortEveryConnection() {
    for (const websocketpp::connection_hdl& connection : QueueAccount::everyConnection()) {
        try {
            abortConnection(connection);
        } catch (...) {
        }
    }
}
