// The -999 reply for a relayed message that was queued for a connection dropped before the
// message was written: its sender hears, as for a message to a client that is absent.
#pragma once

#include <string>

// Answers -999 to the sender named in `text` (a relayed message queued by the server's run
// `serverRun`), on that run's server thread. From any thread, under any lock: it only posts
// the work. Nothing while the server stops, nor once that run has been let go of: the
// sender was one of its clients.
void bounceUnwrittenLater(std::string text, unsigned serverRun);
