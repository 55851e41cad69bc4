#include "companion_link/transport/LinkGlobals.h"
#include "companion_link/transport/WebsocketSvrManager.h"

// Constructed in this order at load and destroyed in the reverse order at unload: the
// thread object first (detached if it still runs), the client table last.
ConnectionTable g_wsConnections;
std::mutex g_wsMutex;
DetachingThread g_wsThread;
WebsocketSvrManager* g_wsManager = nullptr;

namespace {

// Reached only through the functions below, which hold g_serverMutex only to copy or swap
// it: a thread that uses it holds it, so it is never destroyed under that thread.
std::shared_ptr<WsServer> g_wsServer;
unsigned g_serverRun = 0;
std::mutex g_serverMutex;

} // namespace

WsServer* makeServer() {
    std::lock_guard<std::mutex> lock(g_serverMutex);
    if (!g_wsServer) {
        g_wsServer = std::make_shared<WsServer>();
        ++g_serverRun;
    }
    return g_wsServer.get();
}

std::shared_ptr<WsServer> serverInUse() {
    std::lock_guard<std::mutex> lock(g_serverMutex);
    return g_wsServer;
}

unsigned currentServerRun() {
    std::lock_guard<std::mutex> lock(g_serverMutex);
    return g_wsServer ? g_serverRun : 0;
}

std::shared_ptr<WsServer> serverOfRun(unsigned run) {
    std::lock_guard<std::mutex> lock(g_serverMutex);
    return run == g_serverRun ? g_wsServer : nullptr;
}

std::shared_ptr<WsServer> letGoOfServer() {
    std::shared_ptr<WsServer> last;
    std::lock_guard<std::mutex> lock(g_serverMutex);
    last.swap(g_wsServer);
    return last;
}
