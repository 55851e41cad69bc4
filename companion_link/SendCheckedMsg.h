// sendMsg for a text its caller has checked already (the relay of an incoming message).
#pragma once

#include <string>

#include "companion_link/MessageParse.h"

// `envelope` must be what readEnvelope gave for `text`; otherwise as
// WebsocketSvrManager::sendMsg.
bool sendCheckedMsg(const std::string& to, const std::string& text,
                    const MessageEnvelope& envelope);
