// How the endpoint's listening socket is made.
#pragma once

#include "companion_link/transport/LinkGlobals.h"

// The socket is dual-stack (asio clears IPV6_V6ONLY on Windows) and exclusive: with
// SO_EXCLUSIVEADDRUSE no other program can bind the port beside it and take its clients.
void prepareListenSocket(WsServer& server);
