// sendMsg for a text its caller has checked already (the relay of an incoming message).
#pragma once

#include <string>

#include "companion_link/message/MessageParse.h"

// `message` must be what readMessage gave for `text`; otherwise as
// WebsocketSvrManager::sendMsg. Its top-level keys, if read, make the -999 reply.
bool sendCheckedMsg(const std::string& to, const std::string& text, const ParsedMessage& message);
