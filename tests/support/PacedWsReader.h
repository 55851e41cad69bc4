// A WebSocket client on a plain socket that reads what the server sends at a steady pace
// (so many bytes a second, however much is waiting), as a client on a slow line or one
// that works through each message it gets; or at that pace in bursts, as a client that
// wakes up now and then and takes what has come. It completes its opening handshake by hand;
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
    // `resource` as in RawWsPeer (e.g. "/?id=reader"); reads `bytesPerSecond` at most. With
    // `burstMs`, it reads in bursts instead: at the start of every `burstMs`, what the pace
    // allows for `burstMs`, as fast as it comes, and then nothing until the next. It reads
    // nothing for its first `startAfterMs`, as a client busy at first.
    PacedWsReader(const std::string& resource, size_t bytesPerSecond, int burstMs = 0,
                  int startAfterMs = 0);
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
    // What it may have read `seconds` after it began reading, and what it may keep of an
    // allowance it found nothing for.
    double allowedBy(double seconds) const;
    double savedAtMost() const;
    // Takes every whole frame at the front of `pending_`; false on a close frame.
    bool takeFrames();

    SOCKET socket_ = INVALID_SOCKET;
    bool opened_ = false;
    size_t bytesPerSecond_;
    int burstMs_;
    int startAfterMs_;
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
