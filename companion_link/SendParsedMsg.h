// sendMsg for a text its caller has parsed already (the relay of an incoming message).
#pragma once

#include <nlohmann/json.hpp>

#include <string>

// `message` must be the parse of `text`; otherwise as WebsocketSvrManager::sendMsg.
bool sendParsedMsg(const std::string& to, const std::string& text, nlohmann::json message);
