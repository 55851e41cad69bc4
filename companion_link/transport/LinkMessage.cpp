/*
 * Keeps each message's charges and notices on its connection's account: charges are refunded when
 * the message is freed, and a relayed message keeps its payload's end address registered in the
 * account's unwritten relays until taken, forgotten or freed.
 */
#include "companion_link/transport/LinkMessage.h"

#include "companion_link/routing/SenderBounces.h"

namespace {

void releaseMessage(LinkMessage* message) {
    if (message->heldForDroppedConnection())
        freeDroppedLater(message);
    else
        delete message;
}

} // namespace

LinkMessage::ptr LinkMessage::preparedText(std::string text) {
    using namespace websocketpp::frame;
    // Routed through releaseMessage when freed; the message has no account until adoptReservation,
    // so nothing charges it before then.
    ptr message(new LinkMessage(nullptr), releaseMessage);
    basic_header header(opcode::text, text.size(), true, false);
    message->header_ = prepare_header(header, extended_header(text.size()));
    message->payload_ = std::move(text);
    message->prepared_ = true;
    return message;
}

void LinkMessage::adoptReservation(std::shared_ptr<QueueAccount> account, size_t bytes, Pool pool) {
    account_ = std::move(account);
    charged_ = bytes;
    pool_ = pool;
}

void LinkMessage::makeRoomFor(size_t bytes) {
    // E.g. 10 bytes held, room asked for 100: one 100-byte block now holds those 10.
    if (bytes <= payload_.capacity())
        return;
    std::string room;
    room.reserve(bytes); // from an empty string: exactly `bytes`
    room.append(payload_);
    payload_.swap(room);
}

void LinkMessage::tellArrived() {
    // Only growth since the last report is told, so repeated calls never count a byte twice.
    if (payload_.size() > toldArrived_)
        account_->receiving().payloadArrived(payload_.size() - toldArrived_);
    toldArrived_ = payload_.size();
}

LinkMessage::~LinkMessage() {
    if (metersArrivals_)
        tellArrived();
    if (tellsSender_)
        account_->unwrittenRelays().remove(payloadEnd());
    if (charged_ > 0)
        account_->refund(charged_, pool_);
}

void LinkMessage::tellSenderIfUnwritten(unsigned serverRun) {
    if (!account_)
        return;
    account_->unwrittenRelays().add(payloadEnd());
    tellsSender_ = true;
    serverRun_ = serverRun;
}

bool LinkMessage::takeUnwrittenNotice() {
    if (!tellsSender_)
        return false;
    tellsSender_ = false;
    return account_->unwrittenRelays().remove(payloadEnd());
}

void LinkMessage::forgetSender() {
    if (tellsSender_)
        account_->unwrittenRelays().remove(payloadEnd());
    tellsSender_ = false;
}
