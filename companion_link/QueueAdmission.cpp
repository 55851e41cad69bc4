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
    if (account.dropped())
        return false;
    switch (account.reserve(cost)) {
    case QueueAccount::Admission::admitted:
        return true;
    case QueueAccount::Admission::overConnectionLimit:
        dropForFullQueue(con);
        return false;
    case QueueAccount::Admission::overTotalLimit:
        break;
    }
    auto largest =
        std::static_pointer_cast<WsServer::connection_type>(QueueAccount::largestHolder().lock());
    if (!largest || largest == con) {
        dropForFullQueue(con);
        return false;
    }
    dropForFullQueue(largest);
    account.charge(cost);
    return true;
}
