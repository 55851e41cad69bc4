#include "companion_link/accounts/AccountHandOff.h"

#include "companion_link/accounts/QueueAccount.h"

namespace {

// Plain pointer: a thread-local with a destructor would be run at thread exit by code in
// this module, which may be unloaded by then.
thread_local std::shared_ptr<QueueAccount>* t_accountUnderConstruction = nullptr;

} // namespace

AccountedConnection::AccountedConnection() : account(std::make_shared<QueueAccount>()) {
    t_accountUnderConstruction = &account;
}

std::shared_ptr<QueueAccount> takeAccountOfConnectionUnderConstruction() {
    std::shared_ptr<QueueAccount>* slot = t_accountUnderConstruction;
    t_accountUnderConstruction = nullptr;
    return slot != nullptr ? *slot : std::make_shared<QueueAccount>();
}
