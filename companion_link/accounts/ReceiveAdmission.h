// What messages still arriving may hold, for all connections together. The library keeps
// a message that is still arriving in its connection's memory, up to its size limit: many
// connections that each send all but the last byte of a message, even a small one, would
// otherwise hold memory without bound.
//
// A message's first frame announces its size; the room for it is taken then, and the
// message's memory made that size at once. Every message counts against the total; one of
// at most `alwaysReceived` bytes may also take the allowance beyond it, so small messages
// are read while large ones fill the total. A message that does not fit makes room by
// dropping connections that hold the others out (their message stalled, or arriving too
// slowly to be done within the slow window), the longest stalled first, as many at once as
// it takes; when that does not make room, nothing more is read from its connection until
// there is room. Connections waiting for room are given it in the order they came, and
// those that hold the others out are dropped for them: a newcomer takes the place of a
// stalled one. A message that grows past what it announced (a later frame of it
// announces more) needs room for the growth as a new one would; when it cannot have it,
// its connection is dropped. Besides the total and its allowance, a connection waiting
// for room holds at most what one read brought.
#pragma once

#include <websocketpp/frame.hpp>

#include <cstddef>
#include <memory>

class LinkMessage;
class QueueAccount;

// A new message that the connection of `account` begins to send, whose first frame
// announces `bytes`. Only on the server thread.
std::shared_ptr<LinkMessage> beginReceiving(const std::shared_ptr<QueueAccount>& account,
                                            websocketpp::frame::opcode::value op, size_t bytes);

// Before each read from the connection's socket: counts what the message being received
// has grown to, and what of its payload has arrived (its progress), and tells whether its
// connection may be read now. When it may not, its connection waits with the others waiting for
// room, which are tried again every 100 ms, and is read again once it has room. Only on the server
// thread.
bool mayReadMore(QueueAccount& account);

// Stopping: the connections waiting for room are left as they are (closing them ends
// them), and no more are taken. Called on the server thread.
void stopAdmittingWaitingConnections();
// Called by the server thread before each run of the loop.
void resetReceiveAdmission();
