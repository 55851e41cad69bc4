// A WebSocket peer on a plain socket: it completes its opening handshake with the link by
// hand and then neither reads nor writes again until it is destroyed (which closes the
// socket without a close frame).
#pragma once

#include <winsock2.h>

#include <string>

namespace testsupport {

// 127.0.0.1 at the link's port.
sockaddr_in linkLoopbackAddress();

class RawWsPeer {
  public:
    // `resource` and `userAgent` go into the request as they are, control bytes included.
    explicit RawWsPeer(const std::string& resource, const std::string& userAgent = "raw");
    ~RawWsPeer();
    RawWsPeer(const RawWsPeer&) = delete;
    RawWsPeer& operator=(const RawWsPeer&) = delete;

    // True once the server answered "HTTP/1.1 101".
    bool opened() const { return opened_; }

  private:
    SOCKET socket_ = INVALID_SOCKET;
    bool opened_ = false;
};

} // namespace testsupport
