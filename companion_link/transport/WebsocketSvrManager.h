// The WebSocket server on port 6701 through which the companion and the tools talk to
// the plug-in and to each other.
#pragma once

#include <atomic>
#include <cstdint>
#include <string>

class WebsocketSvrManager {
  public:
    WebsocketSvrManager();
    ~WebsocketSvrManager();

    // Records the address and port and starts the server thread.
    void start(std::string host, int32_t port);
    // Stops listening, closes the clients, stops the loop and joins the server thread.
    int32_t stop();

    // Sends one text frame to the client registered under `to`; true when it went out.
    // Uses only the link's globals, so it works whether or not a manager exists.
    static bool sendMsg(std::string to, std::string text);

    std::atomic<bool> running{false};
    std::string host;
    int32_t port = 0;
};

extern WebsocketSvrManager* g_wsManager;

// Set while the server stops: a message being read then ends at once as a parse error, so
// that stopping never waits for a large message to be read.
extern std::atomic<bool> g_wsStopping;
