// The endpoint's configuration: the library's asio server configuration, with log
// channels that escape control bytes, messages that charge what they hold to their
// connection's account, and a socket that tells that account of each part written or
// read, and holds reads back while the message being received waits for room.
#pragma once

#include <websocketpp/config/asio_no_tls.hpp>
#include <websocketpp/logger/basic.hpp>

#include <string>
#include <string_view>

#include "companion_link/transport/LibraryLogLine.h"
#include "companion_link/transport/LinkConnectionBase.h"
#include "companion_link/transport/LinkHttp.h"
#include "companion_link/transport/LinkMessage.h"
#include "companion_link/accounts/QueueAccount.h"
#include "companion_link/transport/AccountedSocket.h"
#include "controller/LogText.h"

// The library's log channels with control bytes escaped. The access log goes out through
// writeLogLine with the plug-in's own lines, so no line is ever cut into another; the
// error log keeps to standard error.
template <typename Concurrency, typename Names>
class EscapingLogger : public websocketpp::log::basic<Concurrency, Names> {
    using Base = websocketpp::log::basic<Concurrency, Names>;
    using level = websocketpp::log::level;
    using hint = websocketpp::log::channel_type_hint;

  public:
    // The endpoint makes its loggers this way.
    EscapingLogger(level channels, hint::value channelType)
        : Base(channels, channelType), toStandardOutput_(channelType != hint::error) {}

    void write(level channel, const std::string& msg) { writeEscaped(channel, msg); }
    void write(level channel, const char* msg) { writeEscaped(channel, msg); }

  private:
    void writeEscaped(level channel, std::string_view msg) {
        {
            typename Base::scoped_lock_type lock(this->m_lock);
            if (!this->dynamic_test(channel))
                return;
        }
        if (toStandardOutput_)
            writeLogLine(libraryLogLine(Names::channel_name(channel), msg));
        else
            Base::write(channel, escapeControlBytes(msg));
    }

    bool toStandardOutput_;
};

struct LinkConfig : public websocketpp::config::asio {
    using type = LinkConfig;
    using base = websocketpp::config::asio;

    using alog_type = EscapingLogger<concurrency_type, websocketpp::log::alevel>;
    using elog_type = EscapingLogger<concurrency_type, websocketpp::log::elevel>;

    using request_type = LinkRequest;
    using response_type = LinkResponse;
    using message_type = LinkMessage;
    using con_msg_manager_type = LinkMessageManager;
    // A base of every connection, so it is built before the connection's message manager.
    using connection_base = LinkConnectionBase;

    struct transport_config : public base::transport_config {
        using alog_type = type::alog_type;
        using elog_type = type::elog_type;
        using socket_type = AccountedSocketEndpoint;
    };

    using transport_type = websocketpp::transport::asio::endpoint<transport_config>;
};
