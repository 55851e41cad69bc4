// How a connection's account reaches its message manager: the connection makes the
// account first, as a base, and the message manager it constructs right after its bases
// takes it from this thread.
#pragma once

#include <memory>

class QueueAccount;

// The connection's side: every connection of the link's endpoint carries its account.
struct AccountedConnection {
    AccountedConnection();
    std::shared_ptr<QueueAccount> account;
};

// The account of the connection being constructed on this thread, for its message
// manager. Taken once.
std::shared_ptr<QueueAccount> takeAccountOfConnectionUnderConstruction();
