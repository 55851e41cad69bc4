#include "companion_link/accounts/RoomAdmission.h"

#include "companion_link/accounts/AccountRegistry.h"
#include "companion_link/transport/ConnectionDrop.h"

namespace {

// A round ends the call, drops at least one connection (of which there are finitely
// many), or finds that room has been made meanwhile; the bound stops rounds of the last
// kind, which only others racing for the same room can repeat.
constexpr int kAdmissionRounds = 16;

} // namespace

QueueAccount::Admission reserveMakingRoom(QueueAccount& account, size_t bytes, Pool pool,
                                          const char* dropLine, size_t beyondTotal) {
    QueueAccount::Admission result = QueueAccount::Admission::overTotalLimit;
    for (int round = 0; round < kAdmissionRounds && !account.dropped(); ++round) {
        result = account.reserve(bytes, pool, beyondTotal);
        if (result != QueueAccount::Admission::overTotalLimit)
            return result;
        auto drops = connectionsToDropForRoom(bytes, account, pool, beyondTotal);
        if (!drops)
            return result;
        dropHoldingConnections(*drops, dropLine);
    }
    return result;
}
