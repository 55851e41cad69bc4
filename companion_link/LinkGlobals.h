// The companion link's shared objects: the endpoint, the client table with its mutex and
// the server thread. They outlive any one WebsocketSvrManager.
#pragma once

#include <websocketpp/server.hpp>

#include <map>
#include <memory>
#include <mutex>
#include <string>

#include "companion_link/DetachingThread.h"
#include "companion_link/LinkConfig.h"

using WsServer = websocketpp::server<LinkConfig>;

// Client id to connection; an entry does not keep its connection alive.
using ConnectionTable = std::map<std::string, websocketpp::connection_hdl>;

extern ConnectionTable g_wsConnections;
// Guards g_wsConnections, and nothing else: never held across a send, a log write or a
// dispatcher call.
extern std::mutex g_wsMutex;
// Made by start, destroyed by stop once the server thread has ended, so that its network
// loop (and the loop's timer thread) ends on the stopping thread and never at unload.
extern std::unique_ptr<WsServer> g_wsServer;
extern DetachingThread g_wsThread;
