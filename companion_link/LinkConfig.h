// The endpoint's configuration: the library's asio server configuration, with log
// channels that escape control bytes (the library writes the request path and the
// User-Agent header into its access log as the client sent them), and messages that
// charge what they hold to their connection's account.
#pragma once

#include <websocketpp/config/asio_no_tls.hpp>
#include <websocketpp/logger/basic.hpp>

#include <string>

#include "companion_link/LinkMessage.h"
#include "companion_link/QueueAccount.h"
#include "controller/LogText.h"

template <typename Concurrency, typename Names>
class EscapingLogger : public websocketpp::log::basic<Concurrency, Names> {
    using Base = websocketpp::log::basic<Concurrency, Names>;

  public:
    using Base::Base;

    void write(websocketpp::log::level channel, const std::string& msg) {
        if (this->dynamic_test(channel))
            Base::write(channel, escapeControlBytes(msg));
    }
    void write(websocketpp::log::level channel, const char* msg) {
        if (this->dynamic_test(channel))
            Base::write(channel, escapeControlBytes(msg));
    }
};

struct LinkConfig : public websocketpp::config::asio {
    using type = LinkConfig;
    using base = websocketpp::config::asio;

    using alog_type = EscapingLogger<concurrency_type, websocketpp::log::alevel>;
    using elog_type = EscapingLogger<concurrency_type, websocketpp::log::elevel>;

    using message_type = LinkMessage;
    using con_msg_manager_type = LinkMessageManager;
    // A base of every connection, so it is built before the connection's message manager.
    using connection_base = AccountedConnection;

    struct transport_config : public base::transport_config {
        using alog_type = type::alog_type;
        using elog_type = type::elog_type;
    };

    using transport_type = websocketpp::transport::asio::endpoint<transport_config>;
};
