// A WebSocket client on a plain socket that reads what the server sends at a steady pace
// (so many bytes a second, however much is waiting), as a client on a slow line or one
// that works through each message it gets. It completes its opening handshake by hand;
// what it sends goes out at once, whatever its reading pace.
#pragma once

#include <winsock2.h>

#include <condition_variable>
#include <cstddef>
#include <deque>
#include <mutex>
#include <optional>
#include <string>
#include <thread>

namespace testsupport {

class PacedWsReader {
  public:
    // `resource` as in RawWsPeer (e.g. "/?id=reader"); reads `bytesPerSecond` at most.
    PacedWsReader(const std::string& resource, size_t bytesPerSecond);
    ~PacedWsReader(); // stops reading and closes the socket without a close frame
    PacedWsReader(const PacedWsReader&) = delete;
    PacedWsReader& operator=(const PacedWsReader&) = delete;

    // True once the server answered "HTTP/1.1 101".
    bool opened() const { return opened_; }
    // Sends one masked text frame; false when the send fails.
    bool send(const std::string& text);
    // The next text frame the server sent, in order, or std::nullopt after timeoutMs.
    std::optional<std::string> receive(int timeoutMs);
    // True once the server has ended the connection (close frame, end of stream, reset).
    bool closed();

  private:
    void readLoop();
    // Takes every whole frame at the front of `pending_`; false on a close frame.
    bool takeFrames();

    SOCKET socket_ = INVALID_SOCKET;
    bool opened_ = false;
    size_t bytesPerSecond_;
    std::string pending_; // read, not yet a whole frame; only the reading thread's
    std::mutex sendMutex_;
    std::mutex mutex_;
    std::condition_variable changed_;
    std::deque<std::string> frames_;
    bool closed_ = false;
    bool stopping_ = false;
    std::thread thread_;
};

} // namespace testsupport
