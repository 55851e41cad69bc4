// The companion link's shared objects: the endpoint, the client table with its mutex and
// the server thread. They outlive any one WebsocketSvrManager.
#pragma once

#include <websocketpp/server.hpp>

#include <map>
#include <memory>
#include <mutex>
#include <string>

#include "companion_link/transport/DetachingThread.h"
#include "companion_link/transport/LinkConfig.h"

using WsServer = websocketpp::server<LinkConfig>;

// Client id to connection; an entry does not keep its connection alive.
using ConnectionTable = std::map<std::string, websocketpp::connection_hdl>;

extern ConnectionTable g_wsConnections;
// Guards g_wsConnections, and nothing else: never held across a send, a log write or a
// dispatcher call.
extern std::mutex g_wsMutex;
// Made by start; stop lets go of it once the server thread has ended, so that its network
// loop (and the loop's timer thread) ends on the stopping thread and never at unload. Read
// as it is only by the server thread and the thread that starts and stops it.
extern std::shared_ptr<WsServer> g_wsServer;
extern DetachingThread g_wsThread;

// A new endpoint in g_wsServer; returns it.
WsServer* makeServer();
// The endpoint for a thread that sends or drops while another may be stopping it (a launch
// still under way at shut-down): null once stop has let go of it, and kept alive as long
// as it is held, so nothing uses it once it is gone.
std::shared_ptr<WsServer> serverInUse();
// Stop's last step: no thread finds the endpoint from here on; it goes when the returned
// owner and the last thread that holds it let go.
std::shared_ptr<WsServer> letGoOfServer();
