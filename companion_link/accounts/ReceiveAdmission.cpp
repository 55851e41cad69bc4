#include "companion_link/accounts/ReceiveAdmission.h"

#include <asio/steady_timer.hpp>

#include <chrono>
#include <vector>

#include "companion_link/accounts/AccountRegistry.h"
#include "companion_link/transport/ConnectionDrop.h"
#include "companion_link/transport/ConnectionHandle.h"
#include "companion_link/transport/LinkGlobals.h"
#include "companion_link/transport/LinkMessage.h"
#include "companion_link/accounts/QueueAccount.h"
#include "companion_link/accounts/RoomAdmission.h"

namespace {

// How often connections waiting for room try again: room comes back as messages are
// handled and freed, and connections that hold the others out stall or show slow.
constexpr std::chrono::milliseconds kAdmissionTick{100};
constexpr char kDropLine[] = "receive full, close connect:";

// The connections waiting for room, the earliest first. Only on the server thread, as
// the two flags.
std::vector<websocketpp::connection_hdl> g_waitingForRoom;
bool g_admissionTickArmed = false;
bool g_admitting = true;

// How far past the total a message of `bytes` may go.
size_t beyondTotalFor(size_t bytes) {
    const QueueLimits limits = queueLimits();
    return bytes <= limits.alwaysReceived ? limits.receivingAllowance : 0;
}

// What a message that announced `bytes` still needs reserved.
size_t stillWanted(const LinkMessage& message, size_t bytes) {
    const size_t charged = message.chargedBytes();
    return bytes > charged ? bytes - charged : 0;
}

// The message has had `more` reserved: it gets the room it announced.
void giveRoom(QueueAccount& account, LinkMessage& message, size_t more, size_t bytes) {
    message.adoptReceived(more);
    message.makeRoomFor(bytes);
    account.receiving().admit();
}

void armAdmissionTick();

// A connection waiting for room, with its message.
struct Waiting {
    websocketpp::connection_hdl hdl;
    WsServer::connection_ptr con;
    std::shared_ptr<LinkMessage> message;
    size_t bytes; // what the message announced
};

// Gives room to as many of the waiting connections as it can, the earliest first, with one
// look at who holds what: all the connections that must go for them go at once.
void admitWaiting() {
    g_admissionTickArmed = false;
    std::vector<websocketpp::connection_hdl> handles;
    handles.swap(g_waitingForRoom);
    std::vector<Waiting> waiting;
    std::vector<RoomWanted> wants;
    for (const websocketpp::connection_hdl& hdl : handles) {
        WsServer::connection_ptr con = connectionOf(hdl);
        // A dropped connection's read is started when its socket is closed.
        if (!con || con->account->dropped())
            continue;
        QueueAccount& account = *con->account;
        std::shared_ptr<LinkMessage> message = account.receiving().message();
        if (!message || account.receiving().waitsFor() == 0) {
            con->get_socket().resumeReading();
            continue;
        }
        if (!g_admitting) {
            g_waitingForRoom.push_back(hdl);
            continue;
        }
        const size_t bytes = account.receiving().waitsFor();
        wants.push_back({stillWanted(*message, bytes), beyondTotalFor(bytes)});
        waiting.push_back({hdl, std::move(con), std::move(message), bytes});
    }
    std::vector<bool> met;
    if (!wants.empty())
        dropHoldingConnections(connectionsToDropForRoom(wants, Pool::receiving, nullptr, met),
                               kDropLine);
    for (size_t i = 0; i < waiting.size(); ++i) {
        Waiting& w = waiting[i];
        if (!met[i]) {
            g_waitingForRoom.push_back(w.hdl);
            continue;
        }
        // Only this thread takes room in this pool, and others only give it back: the room
        // counted for it is there.
        QueueAccount& account = *w.con->account;
        account.charge(wants[i].bytes, Pool::receiving);
        giveRoom(account, *w.message, wants[i].bytes, w.bytes);
        w.con->get_socket().resumeReading();
    }
    if (!g_waitingForRoom.empty())
        armAdmissionTick();
}

void armAdmissionTick() {
    if (g_admissionTickArmed || !g_admitting)
        return;
    // On the server thread, the endpoint in use is its own.
    std::shared_ptr<WsServer> server = serverInUse();
    if (server == nullptr)
        return;
    auto timer = std::make_shared<asio::steady_timer>(server->get_io_service(), kAdmissionTick);
    g_admissionTickArmed = true;
    timer->async_wait([timer](const asio::error_code&) {
        try {
            admitWaiting();
        } catch (...) {
        }
    });
}

void waitForRoom(const websocketpp::connection_hdl& hdl) {
    for (const websocketpp::connection_hdl& waiting : g_waitingForRoom) {
        if (!waiting.owner_before(hdl) && !hdl.owner_before(waiting))
            return;
    }
    g_waitingForRoom.push_back(hdl);
    armAdmissionTick();
}

// Gives the new message the room it announced if there is room now. While others wait,
// it takes only room that is free (they make room for it when its turn comes); otherwise
// it makes room by dropping connections that hold the others out.
bool admitNew(QueueAccount& account, LinkMessage& message, size_t bytes) {
    const size_t more = stillWanted(message, bytes);
    const size_t beyondTotal = beyondTotalFor(bytes);
    bool admitted;
    if (g_waitingForRoom.empty()) {
        admitted = reserveMakingRoom(account, more, Pool::receiving, kDropLine, beyondTotal) ==
                   QueueAccount::Admission::admitted;
    } else {
        // What dropped connections still hold counts here too: it is freed within moments.
        const size_t limit = poolLimits(Pool::receiving, queueLimits(), beyondTotal).total;
        const size_t held = QueueAccount::totalHeld(Pool::receiving);
        admitted = held <= limit && more <= limit - held;
        if (admitted)
            account.charge(more, Pool::receiving);
    }
    if (admitted)
        giveRoom(account, message, more, bytes);
    return admitted;
}

} // namespace

std::shared_ptr<LinkMessage> beginReceiving(const std::shared_ptr<QueueAccount>& account,
                                            websocketpp::frame::opcode::value op, size_t bytes) {
    auto message = std::make_shared<LinkMessage>(account, op, 0);
    message->meterArrivals();
    account->receiving().begin(message, bytes);
    admitNew(*account, *message, bytes);
    return message;
}

bool mayReadMore(QueueAccount& account) {
    if (std::shared_ptr<LinkMessage> message = account.receiving().message()) {
        message->tellArrived();
        if (size_t grown = message->unchargedBytes()) {
            if (account.receiving().waitsFor() > 0) {
                // A message waiting for room holds at most what one read brought.
                account.charge(grown, Pool::receiving);
                message->adoptReceived(grown);
            } else {
                // A later frame announced more: that needs room as a new message would.
                const size_t beyondTotal = beyondTotalFor(message->chargedBytes() + grown);
                if (reserveMakingRoom(account, grown, Pool::receiving, kDropLine, beyondTotal) !=
                    QueueAccount::Admission::admitted) {
                    // What it took is counted until its connection has been dropped.
                    account.charge(grown, Pool::receiving);
                    dropHoldingConnection(account.connection(), kDropLine);
                }
                message->adoptReceived(grown);
            }
        }
    }
    if (account.dropped())
        return false; // its read is started when its socket is closed
    if (account.receiving().waitsFor() == 0)
        return true;
    waitForRoom(account.connection());
    return false;
}

void stopAdmittingWaitingConnections() {
    g_admitting = false;
}

void resetReceiveAdmission() {
    g_waitingForRoom.clear();
    g_admissionTickArmed = false;
    g_admitting = true;
}
