// The connection a handle, or a client id, names while it lives.
#pragma once

#include <mutex>
#include <string>

#include "companion_link/transport/LinkGlobals.h"

// Null once the connection is gone.
inline WsServer::connection_ptr connectionOf(const websocketpp::connection_hdl& connection) {
    return std::static_pointer_cast<WsServer::connection_type>(connection.lock());
}

// The live connection registered under `id`, or null. The client table's lock covers only
// the lookup; whether the connection is still open, a send tells under its own lock.
inline WsServer::connection_ptr connectionById(const std::string& id) {
    std::lock_guard<std::mutex> lock(g_wsMutex);
    auto entry = g_wsConnections.find(id);
    return entry == g_wsConnections.end() ? nullptr : connectionOf(entry->second);
}
