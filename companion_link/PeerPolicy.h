// Who may talk to the plug-in: programs on this machine only. The server scripts
// Photoshop and starts programs, so neither the network nor a web page may reach it.
#pragma once

#include <asio/ip/address.hpp>

#include <string>

// 127.0.0.0/8, ::1, and IPv4-mapped 127.0.0.0/8 (how the dual-stack socket sees IPv4).
bool isLoopbackPeer(const asio::ip::address& address);

// An http or https origin must name localhost, 127.0.0.1 or [::1]; no origin, "null",
// file:// and other schemes are desktop clients and are accepted.
bool isAllowedOrigin(const std::string& origin);
