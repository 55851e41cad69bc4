#include "companion_link/transport/LinkGlobals.h"
#include "companion_link/transport/WebsocketSvrManager.h"

// Constructed in this order at load and destroyed in the reverse order at unload: the
// thread object first (detached if it still runs), the client table last.
ConnectionTable g_wsConnections;
std::mutex g_wsMutex;
std::shared_ptr<WsServer> g_wsServer;
DetachingThread g_wsThread;
WebsocketSvrManager* g_wsManager = nullptr;

namespace {

// Guards g_wsServer against the threads that use serverInUse; held only to copy or swap it.
std::mutex g_serverMutex;

} // namespace

WsServer* makeServer() {
    std::lock_guard<std::mutex> lock(g_serverMutex);
    if (!g_wsServer)
        g_wsServer = std::make_shared<WsServer>();
    return g_wsServer.get();
}

std::shared_ptr<WsServer> serverInUse() {
    std::lock_guard<std::mutex> lock(g_serverMutex);
    return g_wsServer;
}

std::shared_ptr<WsServer> letGoOfServer() {
    std::shared_ptr<WsServer> last;
    std::lock_guard<std::mutex> lock(g_serverMutex);
    last.swap(g_wsServer);
    return last;
}
