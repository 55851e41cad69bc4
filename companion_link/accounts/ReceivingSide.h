// The receiving side of a connection's account: the message its client is sending, the
// room that message waits for, and how fast its payload arrives once it has its room. What
// the message holds is counted in the account's receiving pool.
//
// Its progress is its own payload: control frames (pings, pongs), which a client may send
// between the frames of a message without end, move the message no nearer its end.
#pragma once

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <memory>

#include "companion_link/accounts/FlowMeter.h"

class LinkMessage;

class ReceivingSide {
  public:
    // The message this connection is sending, from its first frame's header on, which
    // announced `bytes`. Until it is admitted it waits for room, and nothing more is read
    // from its connection. Only on the server thread, as the three below.
    void begin(const std::shared_ptr<LinkMessage>& message, size_t bytes);
    // The message being received, if it is still there.
    std::shared_ptr<LinkMessage> message() const { return message_.lock(); }
    // What the message being received waits room for; 0 once admitted or when none is.
    size_t waitsFor() const;
    void admit();
    // Some bytes of the payload of the message being received have arrived.
    void payloadArrived(size_t bytes);

    // How long no byte of its payload has arrived while the message being received holds `held`
    // with its room (until it has its room nothing is read from its connection); 0 otherwise.
    int64_t stalledForMs(size_t held) const;
    // Whether, holding `held`, it holds the others out (see HoldingPace.h).
    bool holdsOthersOut(size_t held) const;

  private:
    FlowMeter arrivals_;
    // Only on the server thread.
    std::weak_ptr<LinkMessage> message_;
    size_t wants_ = 0;
    std::atomic<bool> admitted_{false};
};
