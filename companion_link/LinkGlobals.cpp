#include "companion_link/LinkGlobals.h"
#include "companion_link/WebsocketSvrManager.h"

// Constructed in this order at load and destroyed in the reverse order at unload: the
// thread object first (detached if it still runs), the client table last.
ConnectionTable g_wsConnections;
std::mutex g_wsMutex;
std::unique_ptr<WsServer> g_wsServer;
DetachingThread g_wsThread;
WebsocketSvrManager* g_wsManager = nullptr;
