// A WebSocket client for tests and benchmarks: one connection, driven by its own thread.
#pragma once

#include <condition_variable>
#include <deque>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <thread>

namespace testsupport {

class WsTestClient {
  public:
    WsTestClient();
    ~WsTestClient(); // closes the connection and joins the client thread

    WsTestClient(const WsTestClient&) = delete;
    WsTestClient& operator=(const WsTestClient&) = delete;

    // e.g. "ws://127.0.0.1:6701/?id=kavelo_main"; false when the handshake fails in time.
    // A non-empty origin is sent as the Origin header.
    bool connect(const std::string& uri, int timeoutMs = 5000, const std::string& origin = "");
    void send(const std::string& text);
    // The same bytes in a binary frame.
    void sendBinary(const std::string& bytes);
    // Next received text frame (in order), or std::nullopt after timeoutMs. While waiting
    // it pumps the calling thread's Windows messages, so a test on the simulator's main
    // thread keeps the plug-in's timer running.
    std::optional<std::string> receive(int timeoutMs = 2000);
    // True when no frame arrives within timeoutMs (also pumps).
    bool receivesNothing(int timeoutMs = 300);
    // True once the connection has closed (close frame or dropped socket); also pumps.
    bool waitClosed(int timeoutMs = 2000);
    // The close code the server sent (1006 when the socket dropped without one);
    // std::nullopt while open or never opened.
    std::optional<int> closeCode();
    // HTTP status of the last handshake response (101 on success, 403 when refused,
    // std::nullopt when no response arrived).
    std::optional<int> handshakeStatus();
    // Like connect, but tries again while nothing answers the handshake (a server thread
    // that has not started listening yet), until timeoutMs.
    bool connectOnceListening(const std::string& uri, int timeoutMs = 5000);
    // Sends a close frame (going away) and waits a bounded time for the close.
    void close();
    bool isOpen();
    // Frames received and not yet taken.
    size_t pending();

  private:
    struct Impl;
    // Waits until `done` holds (checked under the lock) or the time is up, pumping the
    // calling thread's messages.
    template <class Pred> bool waitFor(int timeoutMs, Pred done);

    std::unique_ptr<Impl> impl_;
};

} // namespace testsupport
