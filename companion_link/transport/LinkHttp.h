// The endpoint's HTTP request and response: the library's own, except that a WebSocket
// handshake without a version is refused, with a 426 that names the version the server
// speaks, as soon as its headers are read.
#pragma once

#include <websocketpp/http/request.hpp>
#include <websocketpp/http/response.hpp>
#include <websocketpp/processors/processor.hpp>

#include <cstddef>
#include <string>

class LinkRequest : public websocketpp::http::parser::request {
  public:
    // The connection reads its handshake through this. A handshake without a version is of
    // the protocol's draft before the standard, whose messages the library reads without
    // any size limit; the library would also wait for that draft's 8 bytes after the
    // headers, and answer a standard client that merely left the version out with a 500.
    size_t consume(const char* buf, size_t len) {
        size_t used = request::consume(buf, len);
        if (ready() && websocketpp::processor::is_websocket_handshake(*this) &&
            get_header("Sec-WebSocket-Version").empty()) {
            using websocketpp::http::status_code::upgrade_required;
            throw websocketpp::http::exception(
                "handshake without Sec-WebSocket-Version", upgrade_required,
                websocketpp::http::status_code::get_string(upgrade_required));
        }
        return used;
    }
};

class LinkResponse : public websocketpp::http::parser::response {
  public:
    // Every 426 names the one version the server speaks.
    void set_status(websocketpp::http::status_code::value code) {
        response::set_status(code);
        nameVersionOnUpgradeRequired(code);
    }
    void set_status(websocketpp::http::status_code::value code, const std::string& msg) {
        response::set_status(code, msg);
        nameVersionOnUpgradeRequired(code);
    }

  private:
    void nameVersionOnUpgradeRequired(websocketpp::http::status_code::value code) {
        if (code == websocketpp::http::status_code::upgrade_required)
            replace_header("Sec-WebSocket-Version", "13");
    }
};
