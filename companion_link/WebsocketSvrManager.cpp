/*
 * Keeps the address and port given to start, and makes the newest constructed manager reachable
 * through g_wsManager; sendMsg here only prints the text and reports that nothing was delivered.
 */
#include "companion_link/WebsocketSvrManager.h"

#include <iostream>

WebsocketSvrManager* g_wsManager = nullptr;

WebsocketSvrManager::WebsocketSvrManager() {
    running = true;
    g_wsManager = this;
}

WebsocketSvrManager::~WebsocketSvrManager() { host.clear(); }

void WebsocketSvrManager::start(std::string address, int32_t portNumber) {
    host = std::move(address);
    port = portNumber;
}

int32_t WebsocketSvrManager::stop() { return 0; }

bool WebsocketSvrManager::sendMsg(std::string, std::string text) {
    std::cout << "sendMsg datas:" << text << std::endl;
    return false;
}
