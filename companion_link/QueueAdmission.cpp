#include "companion_link/QueueAdmission.h"

#include <vector>

#include "companion_link/AccountRegistry.h"
#include "companion_link/ConnectionDrop.h"
#include "companion_link/QueueAccount.h"

namespace {

constexpr int kAdmissionRounds = 16;
constexpr char kDropLine[] = "send queue full, close connect:";

bool reserveIn(const WsServer::connection_ptr& con, size_t cost, Pool pool) {
    QueueAccount& account = *con->account;
    // A round ends the call, drops at least one connection (of which there are finitely
    // many), or finds that room has been made meanwhile; the bound stops rounds of the
    // last kind, which only other senders racing for the same room can repeat.
    for (int round = 0; round < kAdmissionRounds && !account.dropped(); ++round) {
        switch (account.reserve(cost, pool)) {
        case QueueAccount::Admission::admitted:
            return true;
        case QueueAccount::Admission::overConnectionLimit:
            if (account.holdsOthersOut())
                dropHoldingConnection(con->get_handle(), kDropLine);
            return false;
        case QueueAccount::Admission::overTotalLimit:
            break;
        }
        auto drops = connectionsToDropForRoom(cost, account, pool);
        if (!drops)
            return false; // dropping all of them would not make room: drop none
        for (const websocketpp::connection_hdl& hdl : *drops)
            dropHoldingConnection(hdl, kDropLine);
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
