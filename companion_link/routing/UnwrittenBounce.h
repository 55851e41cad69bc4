// The -999 reply for a relayed message that was queued for a connection dropped before the
// message was written: its sender hears, as for a message to a client that is absent.
#pragma once

#include <string>

// Answers -999 to the sender named in `text` (a relayed message), on the server thread.
// From any thread, under any lock: it only posts the work. Nothing while the server stops.
void bounceUnwrittenLater(std::string text);
