#include "companion_link/accounts/QueueAdmission.h"

#include "companion_link/transport/ConnectionDrop.h"
#include "companion_link/accounts/QueueAccount.h"
#include "companion_link/accounts/RoomAdmission.h"

namespace {

constexpr char kDropLine[] = "send queue full, close connect:";

bool reserveIn(const WsServer::connection_ptr& con, size_t cost, Pool pool) {
    QueueAccount& account = *con->account;
    switch (reserveMakingRoom(account, cost, pool, kDropLine)) {
    case QueueAccount::Admission::admitted:
        return true;
    case QueueAccount::Admission::overConnectionLimit:
        if (account.holdsOthersOut())
            dropHoldingConnection(con->get_handle(), kDropLine);
        return false;
    case QueueAccount::Admission::overTotalLimit:
        return false;
    }
    return false;
}

} // namespace

std::optional<Pool> reserveQueueSpace(const WsServer::connection_ptr& con, size_t cost,
                                      FrameKind kind) {
    // Only the replies' own bounds: a client that does not read its replies is held to
    // the limits of every other frame, which drop it once it stalls.
    if (kind == FrameKind::reply &&
        con->account->reserve(cost, Pool::replies) == QueueAccount::Admission::admitted)
        return Pool::replies;
    if (reserveIn(con, cost, Pool::relayed))
        return Pool::relayed;
    return std::nullopt;
}
