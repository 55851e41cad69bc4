#include "companion_link/QueueAdmission.h"

#include <optional>
#include <vector>

#include "companion_link/ConnectionDrop.h"
#include "companion_link/QueueAccount.h"
#include "controller/LogText.h"

namespace {

// Every id under which `con` stands, for the log.
std::string idsOf(const WsServer::connection_ptr& con) {
    std::lock_guard<std::mutex> lock(g_wsMutex);
    std::string ids;
    for (const auto& [id, hdl] : g_wsConnections) {
        if (hdl.lock() == con)
            ids += (ids.empty() ? "" : " ") + id;
    }
    return ids;
}

constexpr int kAdmissionRounds = 16;

void dropForFullQueue(const WsServer::connection_ptr& con) {
    if (!con->account->markDropped())
        return; // already on its way out
    writeLogLine("send queue full, close connect:" + escapeControlBytes(idsOf(con)));
    dropConnection(con->get_handle());
}

} // namespace

bool reserveQueueSpace(const WsServer::connection_ptr& con, size_t cost) {
    QueueAccount& account = *con->account;
    // A round ends the call, drops at least one stalled connection (of which there are
    // finitely many), or finds that room has been made meanwhile; the bound stops rounds of
    // the last kind, which only other senders racing for the same room can repeat.
    for (int round = 0; round < kAdmissionRounds && !account.dropped(); ++round) {
        switch (account.reserve(cost)) {
        case QueueAccount::Admission::admitted:
            return true;
        case QueueAccount::Admission::overConnectionLimit:
            if (account.stalled())
                dropForFullQueue(con);
            return false;
        case QueueAccount::Admission::overTotalLimit:
            break;
        }
        std::optional<std::vector<websocketpp::connection_hdl>> drops =
            QueueAccount::stalledToMakeRoom(cost, account);
        if (!drops)
            return false; // dropping every stalled client would not make room: drop none
        for (const websocketpp::connection_hdl& hdl : *drops) {
            if (auto stalled = std::static_pointer_cast<WsServer::connection_type>(hdl.lock()))
                dropForFullQueue(stalled);
        }
    }
    return false;
}
