/*
 * Tracks the one message a connection is sending: begin records it unadmitted, admit clears its
 * wait and starts its arrival meter, and it is judged stalled or slow only after admission.
 */
#include "companion_link/accounts/ReceivingSide.h"

#include "companion_link/accounts/HoldingPace.h"
#include "companion_link/accounts/StallClock.h"

void ReceivingSide::begin(const std::shared_ptr<LinkMessage>& message, size_t bytes) {
    message_ = message;
    wants_ = bytes;
    admitted_ = false;
}

size_t ReceivingSide::waitsFor() const {
    // A message already freed waits for nothing, whatever it announced.
    return message_.expired() ? 0 : wants_;
}

void ReceivingSide::admit() {
    wants_ = 0;
    admitted_ = true;
    startHolding(arrivals_, stallClockMs());
}

void ReceivingSide::payloadArrived(size_t bytes) {
    arrivals_.moved(bytes, stallClockMs());
}

int64_t ReceivingSide::stalledForMs(size_t held) const {
    if (!admitted_.load() || held == 0)
        return 0;
    return arrivals_.stillForMs(stallClockMs());
}

bool ReceivingSide::holdsOthersOut(size_t held) const {
    return admitted_.load() && ::holdsOthersOut(arrivals_, held, stallClockMs());
}
