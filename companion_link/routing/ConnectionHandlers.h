// What happens on each client connection: admission, registration under client ids,
// routing of incoming messages, and removal when the connection closes. All of it runs
// on the server thread.
#pragma once

#include "companion_link/transport/LinkGlobals.h"

// Admission: peers that are not loopback are dropped before their handshake is read.
void onTcpPreInit(WsServer* server, websocketpp::connection_hdl hdl);
// Admission of the handshake itself: loopback peer and an acceptable Origin.
bool onValidate(WsServer* server, websocketpp::connection_hdl hdl);

void onOpen(WsServer* server, websocketpp::connection_hdl hdl);
void onClose(WsServer* server, websocketpp::connection_hdl hdl);
void onMessage(WsServer* server, websocketpp::connection_hdl hdl, WsServer::message_ptr msg);
// Whether the library may answer a ping with a pong.
bool onPing(WsServer* server, websocketpp::connection_hdl hdl, std::string payload);

// Stopping: no new connections, and every open one gets a close frame after the frames
// already queued on it, a few connections at a time while the loop runs. Runs on the
// server thread.
void closeAllConnections(WsServer* server);
// Called by the server thread before each run of the loop.
void resetConnectionTracking();
