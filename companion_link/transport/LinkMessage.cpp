#include "companion_link/transport/LinkMessage.h"

#include "companion_link/routing/UnwrittenBounce.h"

LinkMessage::ptr LinkMessage::preparedText(std::string text) {
    using namespace websocketpp::frame;
    auto message = std::make_shared<LinkMessage>(nullptr);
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
    if (bytes <= payload_.capacity())
        return;
    std::string room;
    room.reserve(bytes); // from an empty string: exactly `bytes`
    room.append(payload_);
    payload_.swap(room);
}

void LinkMessage::tellArrived() {
    if (payload_.size() > toldArrived_)
        account_->receiving().payloadArrived(payload_.size() - toldArrived_);
    toldArrived_ = payload_.size();
}

LinkMessage::~LinkMessage() {
    if (metersArrivals_)
        tellArrived();
    // Written or not, it is freed here, once: the one moment to tell its sender.
    if (tellsSender_ && account_->unwrittenRelays().remove(payloadEnd()) && account_->dropped())
        bounceUnwrittenLater(std::move(payload_), serverRun_);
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

void LinkMessage::forgetSender() {
    if (tellsSender_)
        account_->unwrittenRelays().remove(payloadEnd());
    tellsSender_ = false;
}
