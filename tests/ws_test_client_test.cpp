// The WebSocket test client against a small echo server on its own port.
#include <gtest/gtest.h>

#include <websocketpp/config/asio_no_tls.hpp>
#include <websocketpp/server.hpp>

#include <thread>

#include "tests/support/WsTestClient.h"

namespace {

using Server = websocketpp::server<websocketpp::config::asio>;
constexpr uint16_t kEchoPort = 6790;

// Echoes every text frame; "bye" makes it close with code 4001.
class EchoServer {
  public:
    EchoServer() {
        server_.clear_access_channels(websocketpp::log::alevel::all);
        server_.clear_error_channels(websocketpp::log::elevel::all);
        server_.init_asio();
        // SO_REUSEADDR lets the next test's server bind the same fixed port even while sockets
        // from an earlier one linger in TIME_WAIT.
        server_.set_reuse_addr(true);
        // The handler runs on the server thread; the error_code overloads of close and send report
        // failures in ec instead of throwing, and ec is left unchecked.
        server_.set_message_handler([this](websocketpp::connection_hdl h, Server::message_ptr m) {
            websocketpp::lib::error_code ec;
            if (m->get_payload() == "bye")
                server_.close(h, 4001, "bye", ec);
            else
                server_.send(h, m->get_payload(), m->get_opcode(), ec);
        });
        // The socket listens before the constructor returns, so a client may connect as soon as
        // the object exists.
        server_.listen(websocketpp::lib::asio::ip::tcp::v4(), kEchoPort);
        server_.start_accept();
        // run() blocks until stop(), so it gets its own thread.
        thread_ = std::thread([this] { server_.run(); });
    }
    ~EchoServer() {
        // stop() must come before join(), or join() would wait forever on the still-running loop.
        server_.stop();
        thread_.join();
    }

  private:
    Server server_;
    std::thread thread_;
};

const std::string kUri = "ws://127.0.0.1:" + std::to_string(kEchoPort) + "/";

TEST(WsTestClient, SendsReceivesInOrderAndSeesTheCloseCode) {
    EchoServer echo;
    testsupport::WsTestClient client;
    ASSERT_TRUE(client.connect(kUri));
    EXPECT_EQ(client.handshakeStatus(), 101);
    client.send("one");
    client.send("two");
    EXPECT_EQ(client.receive(), "one");
    EXPECT_EQ(client.receive(), "two");
    EXPECT_TRUE(client.receivesNothing(100));
    EXPECT_EQ(client.closeCode(), std::nullopt);
    client.send("bye");
    ASSERT_TRUE(client.waitClosed());
    EXPECT_EQ(client.closeCode(), 4001);
}

TEST(WsTestClient, ConnectFailsWithoutServer) {
    testsupport::WsTestClient client;
    // No EchoServer exists in this test, so nothing listens on kEchoPort.
    EXPECT_FALSE(client.connect(kUri, 2000));
    EXPECT_FALSE(client.isOpen());
}

} // namespace
