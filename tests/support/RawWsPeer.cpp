/*
 * The constructor connects with a 4096-byte receive window and sends a hand-built upgrade request.
 * It then reads exactly the 12 bytes of the status line, leaving the rest of the response in the
 * socket for readUntilClosed. Frames are written with zero masks, so payload bytes go out
 * unchanged. exchangeWithLink uses its own short-lived connection and its own Winsock start-up.
 */
#include "tests/support/RawWsPeer.h"

#include <ws2tcpip.h>

#include <algorithm>

#include "tests/support/LinkServerFixture.h"

namespace testsupport {

namespace {

// Whether `sock` has something to read, or its end, within `ms`.
bool readableWithin(SOCKET sock, int ms) {
    fd_set readable;
    FD_ZERO(&readable);
    FD_SET(sock, &readable);
    // Splits milliseconds into a timeval: 1500 gives 1 s and 500000 microseconds.
    timeval wait{ms / 1000, (ms % 1000) * 1000};
    // A return of 0 is a timeout and a negative one an error; both give false.
    return select(0, &readable, nullptr, nullptr, &wait) > 0;
}

} // namespace

sockaddr_in linkLoopbackAddress() {
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_port = htons(kLinkPort);
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    return address;
}

RawWsPeer::RawWsPeer(const std::string& resource, const std::string& userAgent) {
    WSADATA data;
    WSAStartup(MAKEWORD(2, 2), &data);
    socket_ = socket(AF_INET, SOCK_STREAM, IPPROTO_TCP);
    // A small receive window, so what the server sends piles up on its side soon.
    int small = 4096;
    setsockopt(socket_, SOL_SOCKET, SO_RCVBUF, reinterpret_cast<const char*>(&small),
               sizeof(small));
    sockaddr_in address = linkLoopbackAddress();
    if (connect(socket_, reinterpret_cast<sockaddr*>(&address), sizeof(address)) != 0)
        return;
    std::string request = "GET " + resource + " HTTP/1.1\r\nHost: 127.0.0.1:6701\r\n" +
                          "User-Agent: " + userAgent +
                          "\r\nUpgrade: websocket\r\nConnection: Upgrade\r\n"
                          "Sec-WebSocket-Key: dGhlIHNhbXBsZSBub25jZQ==\r\n"
                          "Sec-WebSocket-Version: 13\r\n\r\n";
    if (send(socket_, request.data(), int(request.size()), 0) != int(request.size()))
        return;
    char response[12] = {0};
    // MSG_WAITALL blocks until all 12 bytes come or the connection ends; only the status line is
    // compared.
    opened_ = recv(socket_, response, 12, MSG_WAITALL) == 12 &&
              std::string(response, 12) == "HTTP/1.1 101";
}

bool RawWsPeer::sendFrame(unsigned char opcode, const std::string& payload) {
    // A client's frames are masked; a zero mask leaves the payload as it is.
    std::string frame = {char(0x80 | opcode), char(0x80 | payload.size()), 0, 0, 0, 0};
    frame += payload;
    return send(socket_, frame.data(), int(frame.size()), 0) == int(frame.size());
}

bool RawWsPeer::sendFrameHeader(unsigned char opcode, unsigned long long payloadLength,
                                bool final) {
    // The 64-bit length form, then a zero mask.
    std::string header = {char((final ? 0x80 : 0) | opcode), char(0x80 | 127)};
    for (int shift = 56; shift >= 0; shift -= 8)
        header += char((payloadLength >> shift) & 0xff);
    header.append(4, '\0');
    return send(socket_, header.data(), int(header.size()), 0) == int(header.size());
}

bool RawWsPeer::sendRaw(const std::string& bytes) {
    // Loops because send may take only part of the bytes; a return of 0 or less stops it.
    for (size_t sent = 0; sent < bytes.size();) {
        int n = send(socket_, bytes.data() + sent, int(bytes.size() - sent), 0);
        if (n <= 0)
            return false;
        sent += size_t(n);
    }
    return true;
}

size_t RawWsPeer::sendWhatFits(const char* data, size_t size, int timeoutMs) {
    fd_set writable;
    FD_ZERO(&writable);
    FD_SET(socket_, &writable);
    timeval wait{timeoutMs / 1000, (timeoutMs % 1000) * 1000};
    // Waits until the socket can take at least one byte; on timeout nothing is sent.
    if (select(0, nullptr, &writable, nullptr, &wait) <= 0)
        return 0;
    // Non-blocking only around this one send, so it returns what fits at once instead of waiting;
    // blocking mode comes back for the other calls.
    u_long nonBlocking = 1;
    ioctlsocket(socket_, FIONBIO, &nonBlocking);
    // At most 1 MiB is offered per call.
    int sent = send(socket_, data, int(std::min<size_t>(size, 1 << 20)), 0);
    nonBlocking = 0;
    ioctlsocket(socket_, FIONBIO, &nonBlocking);
    return sent > 0 ? size_t(sent) : 0;
}

std::string exchangeWithLink(const std::string& request, int timeoutMs) {
    WSADATA data;
    WSAStartup(MAKEWORD(2, 2), &data);
    SOCKET sock = socket(AF_INET, SOCK_STREAM, IPPROTO_TCP);
    sockaddr_in address = linkLoopbackAddress();
    std::string response;
    if (connect(sock, reinterpret_cast<sockaddr*>(&address), sizeof(address)) == 0 &&
        send(sock, request.data(), int(request.size()), 0) == int(request.size())) {
        // left becomes zero or negative once the deadline passes, which ends the loop.
        DWORD deadline = GetTickCount() + DWORD(timeoutMs);
        char buffer[4096];
        // Stops at the blank line that ends the header; bytes after it from the same read stay in
        // the response.
        for (int left = timeoutMs; left > 0 && response.find("\r\n\r\n") == std::string::npos;
             left = int(deadline - GetTickCount())) {
            // A wait that ends with nothing readable only recomputes left.
            if (!readableWithin(sock, left))
                continue;
            int got = recv(sock, buffer, sizeof buffer, 0);
            if (got <= 0)
                break;
            response.append(buffer, size_t(got));
        }
    }
    // Runs whether or not connect and send succeeded, balancing this call's WSAStartup.
    closesocket(sock);
    WSACleanup();
    return response;
}

bool RawWsPeer::readUntilClosed(int timeoutMs, std::string* received) {
    // Reads in 64 KiB chunks until the deadline; the data is kept only when received is given.
    DWORD deadline = GetTickCount() + DWORD(timeoutMs);
    char buffer[65536];
    for (int left = timeoutMs; left > 0; left = int(deadline - GetTickCount())) {
        if (!readableWithin(socket_, left))
            continue;
        int got = recv(socket_, buffer, sizeof buffer, 0);
        if (got <= 0)
            return true; // orderly end, reset or abort
        if (received != nullptr)
            received->append(buffer, size_t(got));
    }
    return false;
}

RawWsPeer::~RawWsPeer() {
    if (socket_ != INVALID_SOCKET)
        closesocket(socket_);
    WSACleanup();
}

} // namespace testsupport
