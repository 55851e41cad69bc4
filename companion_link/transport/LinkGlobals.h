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

// Client id to connection; an entry does not keep its connection alive. Every entry is of
// the endpoint in use: stopping takes them all out before it lets go of the endpoint.
using ConnectionTable = std::map<std::string, websocketpp::connection_hdl>;

extern ConnectionTable g_wsConnections;
// Guards g_wsConnections, and nothing else: never held across a send, a log write or a
// dispatcher call.
extern std::mutex g_wsMutex;
extern DetachingThread g_wsThread;

// The endpoint is made by start and let go of by stop once the server thread has ended, so
// that its network loop (and the loop's timer thread) ends on the stopping thread and never
// at unload. Each endpoint made is a run of the server, numbered from 1: what belongs to one
// run (its connections, the -999 replies for their messages) never reaches a later one.

// A new endpoint, the next run; returns it.
WsServer* makeServer();
// The endpoint for a thread that sends or drops while another may be stopping it (a launch
// still under way at shut-down): null once stop has let go of it, and kept alive as long
// as it is held, so nothing uses it once it is gone.
std::shared_ptr<WsServer> serverInUse();
// The run of the endpoint in use; 0 when there is none.
unsigned currentServerRun();
// The endpoint in use if it is still that of `run`; null otherwise.
std::shared_ptr<WsServer> serverOfRun(unsigned run);
// Stop's last step: no thread finds the endpoint from here on; it goes when the returned
// owner and the last thread that holds it let go.
std::shared_ptr<WsServer> letGoOfServer();
