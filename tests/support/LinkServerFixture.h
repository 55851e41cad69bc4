// Runs the plug-in's WebSocket server in the test process on port 6701, and makes
// clients for it.
#pragma once

#include <gtest/gtest.h>

#include <memory>
#include <string>

#include "companion_link/transport/WebsocketSvrManager.h"
#include "tests/support/WsTestClient.h"

namespace testsupport {

constexpr int kLinkPort = 6701;

// "ws://127.0.0.1:6701/" followed by `pathAndQuery` (e.g. "?id=kavelo_main").
std::string linkUri(const std::string& pathAndQuery = "", const std::string& host = "127.0.0.1");

// Connects a client, retrying while the server thread has not started listening yet.
std::unique_ptr<WsTestClient> connectLink(const std::string& pathAndQuery = "",
                                          const std::string& host = "127.0.0.1");

class LinkServerTest : public ::testing::Test {
  protected:
    void SetUp() override;
    void TearDown() override;
    // Makes and starts a manager, as start-up does.
    void startServer();
    // Stops and deletes the manager, as shut-down does; returns what stop returned.
    int32_t stopServer();

    std::unique_ptr<WebsocketSvrManager> manager;
};

} // namespace testsupport
