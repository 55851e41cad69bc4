// A WebSocket peer on a plain socket: it completes its opening handshake with the link by
// hand and then reads nothing until told to; it is a client that does not read. Destroying
// it closes the socket without a close frame.
#pragma once

#include <winsock2.h>

#include <string>

namespace testsupport {

// 127.0.0.1 at the link's port.
sockaddr_in linkLoopbackAddress();

// Sends `request` on a new connection to the link and returns what comes back until the
// end of the response's header (or of the stream, or timeoutMs).
std::string exchangeWithLink(const std::string& request, int timeoutMs);

class RawWsPeer {
  public:
    // `resource` and `userAgent` go into the request as they are, control bytes included.
    explicit RawWsPeer(const std::string& resource, const std::string& userAgent = "raw");
    ~RawWsPeer();
    RawWsPeer(const RawWsPeer&) = delete;
    RawWsPeer& operator=(const RawWsPeer&) = delete;

    // True once the server answered "HTTP/1.1 101".
    bool opened() const { return opened_; }

    // Sends one masked frame with the given opcode (payload at most 125 bytes, sent as it
    // is, valid or not); false when the send fails.
    bool sendFrame(unsigned char opcode, const std::string& payload);
    bool sendPing(const std::string& payload) { return sendFrame(0x9, payload); }
    // Sends only the header of a masked frame that announces `payloadLength` bytes; with
    // `final` false, a frame that says more frames of its message follow.
    bool sendFrameHeader(unsigned char opcode, unsigned long long payloadLength, bool final = true);
    // Sends `bytes` as they are: after sendFrameHeader, payload (its mask is zero).
    bool sendRaw(const std::string& bytes);
    // Sends as much of `size` bytes as the socket takes without waiting, once it takes any
    // (at most timeoutMs); how many went, 0 when none did or the connection has ended.
    size_t sendWhatFits(const char* data, size_t size, int timeoutMs);
    // Starts reading: reads everything (into `received`, if given) until the server ends
    // the connection (true) or timeoutMs pass (false). The first read takes what was left
    // of the handshake response.
    bool readUntilClosed(int timeoutMs, std::string* received = nullptr);

  private:
    SOCKET socket_ = INVALID_SOCKET;
    bool opened_ = false;
};

} // namespace testsupport
