// The endpoint's message type: the library's message buffer, plus the account of the
// connection it is queued for or comes from. An outgoing frame is charged to that account
// once it is ready to be written and pays back when it is freed, so the account always
// knows what the connection's queued and in-flight frames hold, whoever queued them:
// sendMsg, or the library itself (pongs, close frames). A message being received is
// charged what its payload holds, from its first frame's header until it is freed.
#pragma once

#include <websocketpp/frame.hpp>

#include <memory>
#include <string>

#include "companion_link/accounts/AccountHandOff.h"
#include "companion_link/accounts/QueueAccount.h"
#include "companion_link/accounts/ReceiveAdmission.h"

class LinkMessageManager;

class LinkMessage {
  public:
    using ptr = std::shared_ptr<LinkMessage>;
    using con_msg_manager_type = LinkMessageManager;
    using con_msg_man_ptr = std::shared_ptr<LinkMessageManager>;

    // `account` may be null: the message is then never charged.
    explicit LinkMessage(std::shared_ptr<QueueAccount> account) : account_(std::move(account)) {}
    LinkMessage(std::shared_ptr<QueueAccount> account, websocketpp::frame::opcode::value op,
                size_t size = 128)
        : account_(std::move(account)), opcode_(op) {
        payload_.reserve(size);
    }
    ~LinkMessage();
    LinkMessage(const LinkMessage&) = delete;
    LinkMessage& operator=(const LinkMessage&) = delete;

    // A text frame for sendMsg, prepared here (a server's frames are not masked), so that
    // queueing it takes no copy: `text` is moved in. Charge it with adoptReservation. When
    // the library lets go of it after its connection was dropped, it is freed a slice at a
    // time on the server thread (routing/DroppedFrames.h), not all at once with the
    // connection's whole queue.
    static ptr preparedText(std::string text);
    // Makes this message pay back `bytes` already reserved in `pool` on `account` when it
    // is freed.
    void adoptReservation(std::shared_ptr<QueueAccount> account, size_t bytes,
                          Pool pool = Pool::relayed);

    // A relayed message about to be queued by the server's run `serverRun`, whose sender is
    // answered -999 if its connection is dropped before it has been written. After
    // adoptReservation.
    void tellSenderIfUnwritten(unsigned serverRun);
    // It was not queued after all.
    void forgetSender();
    // The server's run that queued it when its sender is to be told; 0 otherwise.
    unsigned serverRun() const { return serverRun_; }
    // Whether it is held for a connection that has been dropped.
    bool heldForDroppedConnection() const { return account_ && account_->dropped(); }
    // True, once, when its sender is to be told and it never went whole to the socket.
    bool takeUnwrittenNotice();

    // A message being received: what arrives of its payload is its connection's progress
    // (see ReceivingSide.h).
    void meterArrivals() { metersArrivals_ = true; }
    // Tells its account what has arrived of its payload since last told. Called once the
    // library has consumed what a read brought, and when the message is freed (the library
    // hands a whole message on and frees it before its connection's next read).
    void tellArrived();
    // A message being received: `bytes` more reserved for it on its account.
    void adoptReceived(size_t bytes) {
        pool_ = Pool::receiving;
        charged_ += bytes;
    }
    size_t chargedBytes() const { return charged_; }
    // What its payload holds beyond what it is charged.
    size_t unchargedBytes() const {
        return payload_.capacity() > charged_ ? payload_.capacity() - charged_ : 0;
    }
    // Gives its payload room for `bytes` in one block of that size, keeping what it holds.
    // (Reserving more of the string itself would take as much again as it holds, or more.)
    void makeRoomFor(size_t bytes);

    bool get_prepared() const { return prepared_; }
    // The library marks each outgoing frame prepared once header and payload are final.
    void set_prepared(bool value) {
        prepared_ = value;
        if (value && charged_ == 0 && account_) {
            charged_ = queuedMessageCost(payload_.capacity());
            account_->charge(charged_);
        }
    }
    bool get_compressed() const { return compressed_; }
    void set_compressed(bool value) { compressed_ = value; }
    bool get_terminal() const { return terminal_; }
    void set_terminal(bool value) { terminal_ = value; }
    bool get_fin() const { return fin_; }
    void set_fin(bool value) { fin_ = value; }
    websocketpp::frame::opcode::value get_opcode() const { return opcode_; }
    void set_opcode(websocketpp::frame::opcode::value op) { opcode_ = op; }
    const std::string& get_header() const { return header_; }
    void set_header(const std::string& header) { header_ = header; }
    const std::string& get_extension_data() const { return extensionData_; }
    const std::string& get_payload() const { return payload_; }
    std::string& get_raw_payload() { return payload_; }
    void set_payload(const std::string& payload) { payload_ = payload; }
    void set_payload(const void* payload, size_t len) {
        payload_.assign(static_cast<const char*>(payload), len);
    }
    void append_payload(const std::string& payload) { payload_.append(payload); }
    void append_payload(const void* payload, size_t len) {
        payload_.append(static_cast<const char*>(payload), len);
    }
    bool recycle() { return false; }

  private:
    const char* payloadEnd() const { return payload_.data() + payload_.size(); }

    std::shared_ptr<QueueAccount> account_;
    size_t charged_ = 0;
    Pool pool_ = Pool::relayed;
    std::string header_;
    std::string extensionData_;
    std::string payload_;
    websocketpp::frame::opcode::value opcode_ = websocketpp::frame::opcode::text;
    bool prepared_ = false;
    bool tellsSender_ = false;
    bool metersArrivals_ = false;
    size_t toldArrived_ = 0; // of its payload
    unsigned serverRun_ = 0;
    bool fin_ = true;
    bool terminal_ = false;
    bool compressed_ = false;
};

// One per connection, made by the connection after its socket policy, which carries the
// connection's account: every message it makes belongs to that account.
class LinkMessageManager {
  public:
    using ptr = std::shared_ptr<LinkMessageManager>;
    using weak_ptr = std::weak_ptr<LinkMessageManager>;
    using message_ptr = LinkMessage::ptr;

    LinkMessageManager() : account_(takeAccountOfConnectionUnderConstruction()) {}

    // An outgoing frame of the library's own (pong, close).
    message_ptr get_message() { return std::make_shared<LinkMessage>(account_); }
    // An incoming frame, whose header announced `size` bytes.
    message_ptr get_message(websocketpp::frame::opcode::value op, size_t size) {
        if (websocketpp::frame::opcode::is_control(op))
            return std::make_shared<LinkMessage>(account_, op, size); // at most 125 bytes
        return beginReceiving(account_, op, size);
    }
    bool recycle(LinkMessage*) { return false; }

  private:
    std::shared_ptr<QueueAccount> account_;
};
