// The connection a handle, or a client id, names while it lives.
#pragma once

#include <memory>
#include <mutex>
#include <string>

#include "companion_link/transport/LinkGlobals.h"

// Null once the connection is gone.
inline WsServer::connection_ptr connectionOf(const websocketpp::connection_hdl& connection) {
    return std::static_pointer_cast<WsServer::connection_type>(connection.lock());
}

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

inline Addressee addresseeById(const std::string& id) {
    std::lock_guard<std::mutex> lock(g_wsMutex);
    auto entry = g_wsConnections.find(id);
    if (entry == g_wsConnections.end())
        return {};
    Addressee addressee{serverInUse(), nullptr};
    if (addressee.server)
        addressee.con = connectionOf(entry->second);
    return addressee;
}
