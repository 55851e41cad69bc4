#include "companion_link/ReceiveAdmission.h"

#include <asio/steady_timer.hpp>

#include <chrono>
#include <vector>

#include "companion_link/ConnectionDrop.h"
#include "companion_link/LinkGlobals.h"
#include "companion_link/LinkMessage.h"
#include "companion_link/QueueAccount.h"
#include "companion_link/RoomAdmission.h"

namespace {

// How often connections waiting for room try again: room comes back as messages are
// handled and freed, and connections that hold the others out stall or show slow.
constexpr std::chrono::milliseconds kWaitingTick{100};
constexpr char kDropLine[] = "receive full, close connect:";

// The connections waiting for room, the earliest first. Only on the server thread, as
// the two flags.
std::vector<websocketpp::connection_hdl> g_waiting;
bool g_tickArmed = false;
bool g_admitting = true;

// Reserves `bytes` for the message that the connection of `account` is sending; when
// they do not fit, drops connections that hold the others out if that makes room.
bool reserveReceiving(QueueAccount& account, size_t bytes) {
    return reserveMakingRoom(account, bytes, Pool::receiving, kDropLine) ==
           QueueAccount::Admission::admitted;
}

// Gives the message being received the room it announced, if it can have it now.
bool admit(QueueAccount& account, LinkMessage& message, size_t bytes) {
    const size_t charged = message.chargedBytes();
    const size_t more = bytes > charged ? bytes - charged : 0;
    if (bytes <= queueLimits().alwaysReceived)
        account.charge(more, Pool::receiving);
    else if (!reserveReceiving(account, more))
        return false;
    message.adoptReceived(more);
    message.makeRoomFor(bytes);
    return true;
}

WsServer::connection_ptr connectionByHandle(const websocketpp::connection_hdl& hdl) {
    return std::static_pointer_cast<WsServer::connection_type>(hdl.lock());
}

void armTick();

void admitWaiting() {
    g_tickArmed = false;
    std::vector<websocketpp::connection_hdl> waiting;
    waiting.swap(g_waiting);
    for (const websocketpp::connection_hdl& hdl : waiting) {
        WsServer::connection_ptr con = connectionByHandle(hdl);
        if (!con)
            continue;
        QueueAccount& account = *con->account;
        std::shared_ptr<LinkMessage> message = account.messageBeingReceived();
        // A dropped connection's read is started when its socket is closed.
        if (account.dropped())
            continue;
        if (message && account.receivingWaitsFor() > 0) {
            if (!g_admitting || !admit(account, *message, account.receivingWaitsFor())) {
                g_waiting.push_back(hdl);
                continue;
            }
            account.admitReceiving();
        }
        con->get_socket().resumeReading();
    }
    if (!g_waiting.empty())
        armTick();
}

void armTick() {
    WsServer* server = g_wsServer.get();
    if (g_tickArmed || !g_admitting || server == nullptr)
        return;
    auto timer = std::make_shared<asio::steady_timer>(server->get_io_service(), kWaitingTick);
    g_tickArmed = true;
    timer->async_wait([timer](const asio::error_code&) {
        try {
            admitWaiting();
        } catch (...) {
        }
    });
}

void waitForRoom(const websocketpp::connection_hdl& hdl) {
    for (const websocketpp::connection_hdl& waiting : g_waiting) {
        if (!waiting.owner_before(hdl) && !hdl.owner_before(waiting))
            return;
    }
    g_waiting.push_back(hdl);
    armTick();
}

} // namespace

std::shared_ptr<LinkMessage> beginReceiving(const std::shared_ptr<QueueAccount>& account,
                                            websocketpp::frame::opcode::value op, size_t bytes) {
    auto message = std::make_shared<LinkMessage>(account, op, 0);
    bool admitted = admit(*account, *message, bytes);
    account->receiving(message, bytes, admitted);
    return message;
}

bool mayReadMore(QueueAccount& account) {
    if (std::shared_ptr<LinkMessage> message = account.messageBeingReceived()) {
        if (size_t grown = message->unchargedBytes()) {
            // A message waiting for room holds at most what one read brought; a small
            // one is always read.
            const bool unchecked = account.receivingWaitsFor() > 0 ||
                                   message->chargedBytes() + grown <= queueLimits().alwaysReceived;
            if (unchecked || reserveReceiving(account, grown)) {
                if (unchecked)
                    account.charge(grown, Pool::receiving);
                message->adoptReceived(grown);
            } else {
                // A later frame announced more than there is room for: what it took is
                // counted until its connection has been dropped.
                account.charge(grown, Pool::receiving);
                message->adoptReceived(grown);
                dropHoldingConnection(account.connection(), kDropLine);
            }
        }
    }
    if (account.dropped())
        return false; // its read is started when its socket is closed
    if (account.receivingWaitsFor() == 0)
        return true;
    waitForRoom(account.connection());
    return false;
}

void stopAdmittingWaitingConnections() {
    g_admitting = false;
}

void resetReceiveAdmission() {
    g_waiting.clear();
    g_tickArmed = false;
    g_admitting = true;
}
