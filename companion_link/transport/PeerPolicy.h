// Who may talk to the plug-in: programs on this machine only. The server scripts
// Photoshop and starts programs, so neither the network nor a web page may reach it.
#pragma once

#include <asio/ip/address.hpp>

#include <string>

// 127.0.0.0/8, ::1, and IPv4-mapped 127.0.0.0/8 (how the dual-stack socket sees IPv4).
bool isLoopbackPeer(const asio::ip::address& address);

// "null" is refused (browsers send it from sandboxed frames and data: documents); an origin
// whose scheme is http, https, ws, wss, data, blob, javascript or about must name
// localhost, 127.0.0.1 or [::1]. No origin, file:// and application schemes are desktop
// clients and are accepted.
bool isAllowedOrigin(const std::string& origin);
