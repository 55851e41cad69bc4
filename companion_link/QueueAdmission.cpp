#include "companion_link/QueueAdmission.h"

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

void dropForFullQueue(const WsServer::connection_ptr& con) {
    if (!con->account->markDropped())
        return; // already on its way out
    writeLogLine("send queue full, close connect:" + escapeControlBytes(idsOf(con)));
    dropConnection(con->get_handle());
}

} // namespace

bool reserveQueueSpace(const WsServer::connection_ptr& con, size_t cost) {
    QueueAccount& account = *con->account;
    // Each round that does not end it drops one stalled connection, of which there are
    // finitely many.
    while (!account.dropped()) {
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
        auto stalled = std::static_pointer_cast<WsServer::connection_type>(
            QueueAccount::longestStalled().lock());
        if (!stalled)
            return false;
        dropForFullQueue(stalled);
    }
    return false;
}
