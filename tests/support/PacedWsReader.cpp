/*
 * The constructor connects and upgrades by hand. Once the 101 response and its blank line have
 * come, it starts a thread running readLoop. readLoop reads only as many bytes as allowedBy grants
 * for the elapsed time and appends them to pending_. takeFrames then cuts whole frames off the
 * front, queues text payloads in frames_ under mutex_ and wakes receive through changed_. The
 * destructor sets stopping_, joins the thread and closes the socket. send takes only sendMutex_,
 * so it never waits on the reader.
 */
#include "tests/support/PacedWsReader.h"

#include <windows.h>

#include <algorithm>
#include <chrono>
#include <cmath>

#include "tests/support/RawWsPeer.h"

namespace testsupport {

namespace {

constexpr size_t kMaxRead = 64 * 1024;
// How often the reader wakes up when it has used its allowance.
constexpr int kTickMs = 5;

// The header's payload length and its own length; 0 header bytes while incomplete.
size_t frameLength(const std::string& data, size_t& headerBytes) {
    // Server frames are unmasked, so the header is 2 bytes plus 0, 2 or 8 length bytes. For
    // example, a second byte of 0x7e (126) followed by 0x01 0x00 gives length 256 and headerBytes
    // 4.
    headerBytes = 0;
    if (data.size() < 2)
        return 0;
    size_t length = static_cast<unsigned char>(data[1]) & 0x7f;
    size_t extra = length == 126 ? 2 : length == 127 ? 8 : 0;
    if (data.size() < 2 + extra)
        return 0;
    if (extra > 0) {
        length = 0;
        for (size_t i = 0; i < extra; ++i)
            length = (length << 8) | static_cast<unsigned char>(data[2 + i]);
    }
    headerBytes = 2 + extra;
    return length;
}

} // namespace

PacedWsReader::PacedWsReader(const std::string& resource, size_t bytesPerSecond, int burstMs,
                             int startAfterMs)
    : bytesPerSecond_(bytesPerSecond), burstMs_(burstMs), startAfterMs_(startAfterMs) {
    WSADATA data;
    WSAStartup(MAKEWORD(2, 2), &data);
    socket_ = socket(AF_INET, SOCK_STREAM, IPPROTO_TCP);
    // A receive window of its own size: what it has not read yet waits on the server's side.
    int window = int(kMaxRead);
    setsockopt(socket_, SOL_SOCKET, SO_RCVBUF, reinterpret_cast<const char*>(&window),
               sizeof(window));
    sockaddr_in address = linkLoopbackAddress();
    if (connect(socket_, reinterpret_cast<sockaddr*>(&address), sizeof(address)) != 0)
        return;
    std::string request = "GET " + resource +
                          " HTTP/1.1\r\nHost: 127.0.0.1:6701\r\nUser-Agent: paced\r\n"
                          "Upgrade: websocket\r\nConnection: Upgrade\r\n"
                          "Sec-WebSocket-Key: dGhlIHNhbXBsZSBub25jZQ==\r\n"
                          "Sec-WebSocket-Version: 13\r\n\r\n";
    if (::send(socket_, request.data(), int(request.size()), 0) != int(request.size()))
        return;
    // The response ends with an empty line; the first frame may follow it at once.
    std::string response;
    char byte = 0;
    // Reads one byte at a time so nothing past the blank line is consumed: a first frame stays in
    // the socket for readLoop. Gives up after 4096 bytes.
    while (response.size() < 4096 && response.find("\r\n\r\n") == std::string::npos &&
           recv(socket_, &byte, 1, 0) == 1)
        response += byte;
    opened_ =
        response.rfind("HTTP/1.1 101", 0) == 0 && response.find("\r\n\r\n") != std::string::npos;
    if (opened_)
        thread_ = std::thread([this] { readLoop(); });
}

PacedWsReader::~PacedWsReader() {
    {
        std::lock_guard<std::mutex> lock(mutex_);
        stopping_ = true;
    }
    if (thread_.joinable())
        thread_.join();
    if (socket_ != INVALID_SOCKET)
        closesocket(socket_);
    WSACleanup();
}

bool PacedWsReader::send(const std::string& text) {
    // A client's frames are masked; a zero mask leaves the payload as it is.
    std::string frame(1, char(0x81));
    // 0x81 is a final text frame; a length under 126 fits in the second byte beside the mask bit.
    if (text.size() < 126) {
        frame += char(0x80 | text.size());
    } else if (text.size() < 65536) {
        // The shortest form of the length, as the protocol wants.
        frame += char(0x80 | 126);
        // Big-endian; for example, 300 bytes gives 0xFE, then 0x01 and 0x2C.
        frame += char(text.size() >> 8);
        frame += char(text.size() & 0xff);
    } else {
        frame += char(0x80 | 127);
        for (int shift = 56; shift >= 0; shift -= 8)
            frame += char((uint64_t(text.size()) >> shift) & 0xff);
    }
    frame.append(4, '\0');
    frame += text;
    // Keeps each frame whole, so two callers' bytes never interleave; the loop handles partial
    // sends.
    std::lock_guard<std::mutex> lock(sendMutex_);
    for (size_t sent = 0; sent < frame.size();) {
        int n = ::send(socket_, frame.data() + sent, int(frame.size() - sent), 0);
        if (n <= 0)
            return false;
        sent += size_t(n);
    }
    return true;
}

std::optional<std::string> PacedWsReader::receive(int timeoutMs) {
    std::unique_lock<std::mutex> lock(mutex_);
    // takeFrames notifies changed_. A close also wakes the wait but does not satisfy it, so with
    // no frames queued receive waits out the rest of timeoutMs.
    if (!changed_.wait_for(lock, std::chrono::milliseconds(timeoutMs),
                           [this] { return !frames_.empty(); }))
        return std::nullopt;
    std::string frame = std::move(frames_.front());
    frames_.pop_front();
    return frame;
}

bool PacedWsReader::closed() {
    std::lock_guard<std::mutex> lock(mutex_);
    return closed_;
}

void PacedWsReader::readLoop() {
    using Clock = std::chrono::steady_clock;
    std::string buffer(kMaxRead, '\0');
    // The pace is measured from the end of the startAfterMs delay, not from construction.
    const Clock::time_point start = Clock::now() + std::chrono::milliseconds(startAfterMs_);
    double taken = 0; // bytes read since start
    for (;;) {
        {
            std::lock_guard<std::mutex> lock(mutex_);
            if (stopping_)
                return;
        }
        if (Clock::now() < start) {
            Sleep(kTickMs);
            continue;
        }
        double seconds = std::chrono::duration<double>(Clock::now() - start).count();
        // The allowance is what the schedule grants minus what was already read; under one byte,
        // the loop sleeps a tick.
        double allowance = allowedBy(seconds) - taken;
        if (allowance < 1) {
            Sleep(kTickMs);
            continue;
        }
        fd_set readable;
        FD_ZERO(&readable);
        FD_SET(socket_, &readable);
        timeval wait{0, kTickMs * 1000};
        // The 5 ms wait brings the loop back to the stopping_ check. When nothing is readable,
        // taken is raised so the unread allowance is at most savedAtMost. For example, at 1000 B/s
        // without bursts, after 100 s idle only 65536 bytes may be caught up, not 100000.
        if (select(0, &readable, nullptr, nullptr, &wait) <= 0) {
            // Nothing waiting: a reader at its pace does not save up for later.
            taken = std::max(taken, allowedBy(seconds) - savedAtMost());
            continue;
        }
        // At most the allowance and at most the buffer; recv may return fewer bytes.
        int want = int(std::min<double>(allowance, double(kMaxRead)));
        int got = recv(socket_, &buffer[0], want, 0);
        // 0 is an orderly end and a negative value is a reset or error; both, like a close frame,
        // set closed_ and end the thread.
        bool open = got > 0;
        if (open) {
            taken += got;
            pending_.append(buffer.data(), size_t(got));
            open = takeFrames();
        }
        if (!open) {
            std::lock_guard<std::mutex> lock(mutex_);
            closed_ = true;
            changed_.notify_all();
            return;
        }
    }
}

double PacedWsReader::allowedBy(double seconds) const {
    const double pace = double(bytesPerSecond_);
    // Without bursts the grant grows linearly: 2000 B/s for 1.5 s allows 3000 bytes.
    if (burstMs_ == 0)
        return seconds * pace;
    const double burstSeconds = burstMs_ / 1000.0;
    // With bursts, a whole burst's worth is granted at the start of each period. For example, 1000
    // B/s with burstMs 200 at 0.45 s gives (2+1)*0.2*1000 = 600 bytes.
    return (std::floor(seconds / burstSeconds) + 1) * burstSeconds * pace;
}

double PacedWsReader::savedAtMost() const {
    // At most one burst's worth may be saved, or one buffer's size without bursts.
    return burstMs_ == 0 ? double(kMaxRead) : burstMs_ / 1000.0 * double(bytesPerSecond_);
}

bool PacedWsReader::takeFrames() {
    size_t offset = 0;
    bool open = true;
    for (;;) {
        size_t headerBytes = 0;
        // 10 bytes, the longest header, are enough to read any length.
        std::string rest = pending_.substr(offset, 10);
        size_t length = frameLength(rest, headerBytes);
        // Stops at an incomplete header or payload; those bytes stay in pending_ for the next
        // read.
        if (headerBytes == 0 || pending_.size() - offset < headerBytes + length)
            break;
        unsigned opcode = static_cast<unsigned char>(pending_[offset]) & 0x0f;
        // Only text frames are queued; other opcodes except close are skipped whole.
        if (opcode == 0x8)
            open = false;
        if (opcode == 0x1) {
            std::lock_guard<std::mutex> lock(mutex_);
            frames_.push_back(pending_.substr(offset + headerBytes, length));
            changed_.notify_all();
        }
        offset += headerBytes + length;
        if (!open)
            break;
    }
    // Drops only the frames taken, keeping a partial one at the front.
    pending_.erase(0, offset);
    return open;
}

} // namespace testsupport
