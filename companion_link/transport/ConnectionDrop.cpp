#include "companion_link/transport/ConnectionDrop.h"

#include <asio/post.hpp>

#include <unordered_map>
#include <vector>

#include "companion_link/accounts/AccountRegistry.h"
#include "companion_link/accounts/QueueAccount.h"
#include "companion_link/transport/ConnectionHandle.h"
#include "companion_link/transport/ConnectionTurns.h"
#include "controller/LogText.h"

namespace {

// Closes the connection's socket, which ends every read and write under way on it, except,
// under Wine, a write to a peer that does not read.
void closeConnectionSocket(WsServer::connection_type& con) {
    asio::error_code ec;
    con.get_raw_socket().close(ec);
    // A read held back for room now fails at once, so the library sees the end even when
    // nothing else was under way.
    con.get_socket().resumeReading();
}

void abortConnection(const WsServer::connection_ptr& con) {
    // Closing alone would leave a write to a peer that does not read pending under Wine;
    // cancelling first ends it at once with "operation aborted", and the library then
    // ends the connection through its close handler. A write can be pending only while a
    // frame is held for the connection: each stays counted until it has been written.
    if (con->account->held() > 0) {
        asio::error_code ec;
        con->get_raw_socket().cancel(ec);
    }
    closeConnectionSocket(*con);
}

// Connections dropped together end a few per turn of the loop, as quitting closes them:
// each costs some round trips to the wineserver, and hundreds at once would hold every
// other client's reads and writes.
constexpr size_t kDropsPerTurn = 16;
ConnectionTurns g_drops(
    [](WsServer&, const websocketpp::connection_hdl& connection) {
        if (WsServer::connection_ptr con = connectionOf(connection))
            abortConnection(con);
    },
    kDropsPerTurn);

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

void dropConnection(websocketpp::connection_hdl connection, unsigned serverRun) {
    dropConnections({std::move(connection)}, serverRun);
}

void dropConnections(std::vector<websocketpp::connection_hdl> connections, unsigned serverRun) {
    std::shared_ptr<WsServer> server = serverOfRun(serverRun);
    if (server == nullptr)
        return;
    asio::post(server->get_io_service(),
               [endpoint = server.get(), connections = std::move(connections)] {
                   try {
                       g_drops.add(*endpoint, connections);
                   } catch (...) {
                   }
               });
}

void resetConnectionDrops() {
    g_drops.reset();
}

void dropHoldingConnection(const websocketpp::connection_hdl& connection, const char* line) {
    dropHoldingConnections({connection}, line);
}

void dropHoldingConnections(const std::vector<websocketpp::connection_hdl>& connections,
                            const char* line) {
    std::vector<std::shared_ptr<void>> marked;
    std::vector<std::pair<websocketpp::connection_hdl, unsigned>> handles;
    for (const websocketpp::connection_hdl& connection : connections) {
        WsServer::connection_ptr con = connectionOf(connection);
        if (!con || !con->account->markDropped())
            continue; // gone, or already on its way out
        marked.push_back(con);
        handles.emplace_back(connection, con->serverRun);
    }
    if (marked.empty())
        return;
    std::vector<std::string> ids = idsOf(marked);
    std::string lines;
    for (const std::string& id : ids)
        lines += (lines.empty() ? "" : "\n") + (line + escapeControlBytes(id));
    writeLogLine(lines);
    // Those of one run (all of them, but for a stop between) go in one post.
    for (size_t first = 0; first < handles.size();) {
        const unsigned run = handles[first].second;
        std::vector<websocketpp::connection_hdl> ofRun;
        for (; first < handles.size() && handles[first].second == run; ++first)
            ofRun.push_back(handles[first].first);
        dropConnections(std::move(ofRun), run);
    }
}

void abortConnections(const std::vector<websocketpp::connection_hdl>& connections) {
    std::vector<WsServer::connection_ptr> holding;
    for (const websocketpp::connection_hdl& hdl : connections) {
        WsServer::connection_ptr con = connectionOf(hdl);
        if (!con)
            continue;
        if (con->account->held() > 0) {
            holding.push_back(std::move(con));
            continue;
        }
        try {
            closeConnectionSocket(*con);
        } catch (...) {
        }
    }
    // A write to a client that reads, or one that has room for it, has gone or will go at
    // once. Only a socket that has no room can hold a write back: one poll of them all
    // tells which, where a cancel for each would cost a look at every pending operation.
    std::vector<WSAPOLLFD> sockets;
    for (const WsServer::connection_ptr& con : holding)
        sockets.push_back({con->get_raw_socket().native_handle(), POLLWRNORM, 0});
    bool polled = !sockets.empty() && WSAPoll(sockets.data(), ULONG(sockets.size()), 0) >= 0;
    for (size_t i = 0; i < holding.size(); ++i) {
        try {
            if (polled && (sockets[i].revents & POLLWRNORM) != 0)
                closeConnectionSocket(*holding[i]);
            else
                abortConnection(holding[i]);
        } catch (...) {
        }
    }
}
