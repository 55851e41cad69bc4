/*
 * Gives link tests a WebSocket server that SetUp starts and TearDown stops, and builds URIs and
 * connected clients for it. SetUp creates the HostState singleton before the server starts, so
 * every handler finds it already made. connectLink retries until the listening thread accepts.
 */
#include "tests/support/LinkServerFixture.h"

#include <windows.h>

#include "controller/HostState.h"

namespace testsupport {

std::string linkUri(const std::string& pathAndQuery, const std::string& host) {
    // A path without a leading slash gets one: "?id=x" becomes "/?id=x", and "" becomes "/".
    std::string path =
        pathAndQuery.empty() || pathAndQuery[0] != '/' ? "/" + pathAndQuery : pathAndQuery;
    return "ws://" + host + ":" + std::to_string(kLinkPort) + path;
}

std::unique_ptr<WsTestClient> connectLink(const std::string& pathAndQuery,
                                          const std::string& host) {
    // At most 50 attempts, 50 ms apart, each with a 2000 ms connect timeout; nullptr after the
    // last one fails.
    for (int attempt = 0; attempt < 50; ++attempt) {
        auto client = std::make_unique<WsTestClient>();
        if (client->connect(linkUri(pathAndQuery, host), 2000))
            return client;
        Sleep(50);
    }
    return nullptr;
}

void LinkServerTest::SetUp() {
    HostState::instance(); // made here, on the test's main thread, before any handler
    startServer();
}

void LinkServerTest::startServer() {
    manager = std::make_unique<WebsocketSvrManager>();
    manager->start("127.0.0.1", kLinkPort);
}

void LinkServerTest::TearDown() {
    stopServer();
}

int32_t LinkServerTest::stopServer() {
    // Returns 0 when no manager exists, so TearDown after a test's own stopServer does nothing.
    if (!manager)
        return 0;
    int32_t result = manager->stop();
    manager.reset();
    return result;
}

} // namespace testsupport
