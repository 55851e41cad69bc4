// The clock by which a connection's stall is measured. Only the server thread writes to
// the clients, and it writes nothing while it handles a message: a large one can take it
// a while. So this clock stands still while the server thread handles a message, and a
// client that reads whatever it is sent never looks stalled because the server was busy.
#pragma once

#include <cstdint>

// Milliseconds of a monotonic clock, less the time the server thread has spent handling
// messages.
int64_t stallClockMs();

// Held by the server thread while it handles one message.
class ServerBusyScope {
  public:
    ServerBusyScope();
    ~ServerBusyScope();
    ServerBusyScope(const ServerBusyScope&) = delete;
    ServerBusyScope& operator=(const ServerBusyScope&) = delete;
};
