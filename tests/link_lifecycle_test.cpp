// The server's life: who may connect, stopping with and without clients, a busy port,
// and start-up and shut-down of the real plug-in.
#include <gtest/gtest.h>

#include <winsock2.h>
#include <ws2tcpip.h>

#include <atomic>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "companion_link/transport/ConnectionDrop.h"
#include "companion_link/transport/LinkGlobals.h"
#include "companion_link/transport/WebsocketSvrManager.h"
#include "controller/HostState.h"
#include "controller/LaunchThread.h"
#include "tests/support/CaptureStdout.h"
#include "tests/support/LinkServerFixture.h"
#include "tests/support/PluginFixture.h"
#include "tests/support/PollUntil.h"
#include "tests/support/RawWsPeer.h"
#include "tests/support/StandInPrograms.h"

namespace {

using testsupport::connectLink;
using testsupport::kLinkPort;
using testsupport::linkUri;
using testsupport::WsTestClient;

class LinkLifecycle : public testsupport::LinkServerTest {
  protected:
    // What a stop must achieve: the manager is gone and nothing listens on the port.
    static void expectStopped() {
        EXPECT_EQ(g_wsManager, nullptr);
        WsTestClient late;
        EXPECT_FALSE(late.connect(linkUri(), 1000));
    }
};

// A plain listening socket on the link's port, as another program would hold it.
class PortHolder {
  public:
    explicit PortHolder(bool reuseAddress = false) {
        WSADATA data;
        WSAStartup(MAKEWORD(2, 2), &data);
        socket_ = socket(AF_INET, SOCK_STREAM, IPPROTO_TCP);
        BOOL on = TRUE;
        if (reuseAddress)
            setsockopt(socket_, SOL_SOCKET, SO_REUSEADDR, reinterpret_cast<const char*>(&on),
                       sizeof(on));
        sockaddr_in address = testsupport::linkLoopbackAddress();
        bound_ = bind(socket_, reinterpret_cast<sockaddr*>(&address), sizeof(address)) == 0 &&
                 listen(socket_, 4) == 0;
    }
    ~PortHolder() { release(); }
    bool holds() const { return bound_; }
    void release() {
        if (socket_ != INVALID_SOCKET)
            closesocket(socket_);
        socket_ = INVALID_SOCKET;
        bound_ = false;
    }

  private:
    SOCKET socket_ = INVALID_SOCKET;
    bool bound_ = false;
};

TEST_F(LinkLifecycle, AcceptsIpv4AndIpv6Loopback) {
    for (const char* host : {"127.0.0.1", "[::1]", "127.0.0.2"}) {
        auto client = connectLink("?id=kavelo_main", host);
        ASSERT_TRUE(client) << host;
        std::string text = R"({"action_type":"note","from":"kavelo_main","to":"kavelo_main"})";
        client->send(text);
        EXPECT_EQ(client->receive(), text) << host;
    }
}

TEST_F(LinkLifecycle, RefusesWebPagesByOrigin) {
    ASSERT_TRUE(connectLink()); // the server is up
    struct Case {
        const char* origin;
        bool accepted;
    } cases[] = {{"", true},
                 {"file://", true},
                 {"app://kavelo", true},
                 {"http://localhost:3000", true},
                 {"http://[::1]:8080", true},
                 {"ws://127.0.0.1:6701", true},
                 {"null", false},
                 {"data:", false},
                 {"ws://evil.example", false},
                 {"http://evil.example", false},
                 {"https://127.0.0.1.evil.example", false}};
    for (const Case& c : cases) {
        WsTestClient client;
        EXPECT_EQ(client.connect(linkUri("?id=page"), 3000, c.origin), c.accepted) << c.origin;
        if (!c.accepted) {
            EXPECT_EQ(client.handshakeStatus(), 403) << c.origin;
        }
    }
}

TEST_F(LinkLifecycle, NoOtherProgramCanBindThePortBesideIt) {
    ASSERT_TRUE(connectLink());
    PortHolder intruder(true);
    EXPECT_FALSE(intruder.holds());
}

TEST_F(LinkLifecycle, StopSendsQueuedFramesThenCloseFrames) {
    auto main = connectLink("?id=kavelo_main");
    auto tool = connectLink("?id=tool_a");
    auto anonymous = connectLink();
    ASSERT_TRUE(main && tool && anonymous);
    std::string close = R"({"action_type":"ps_close","from":"kavelo_main","to":"ps_native"})";
    ASSERT_TRUE(WebsocketSvrManager::sendMsg("kavelo_main", close));
    stopServer();
    EXPECT_EQ(g_wsManager, nullptr);
    EXPECT_EQ(main->receive(0), close);
    for (WsTestClient* client : {main.get(), tool.get(), anonymous.get()}) {
        ASSERT_TRUE(client->waitClosed());
        EXPECT_EQ(client->closeCode(), 1001); // going away: a close frame, not a dropped socket
    }
    // Nothing listens any more, and sending is harmless.
    WsTestClient late;
    EXPECT_FALSE(late.connect(linkUri(), 1000));
    EXPECT_FALSE(WebsocketSvrManager::sendMsg("kavelo_main", close));
}

TEST_F(LinkLifecycle, StopWithAClientThatNeverAnswersTheCloseIsBounded) {
    ASSERT_TRUE(connectLink());
    // A peer that completes its handshake and then never reads or answers again.
    testsupport::RawWsPeer peer("/?id=silent");
    ASSERT_TRUE(peer.opened());
    ULONGLONG before = GetTickCount64();
    stopServer(); // returns although the peer never closes
    // Half a second of grace for the close frames, then the loop is stopped.
    EXPECT_LE(GetTickCount64() - before, 1200u);
    expectStopped();
    EXPECT_TRUE(peer.readUntilClosed(5000)); // its connection is gone too
}

TEST_F(LinkLifecycle, StopWithMegabytesPendingForAClientThatNeverReadsIsBounded) {
    testsupport::CaptureLogLineStarts log;
    ASSERT_TRUE(connectLink());
    testsupport::RawWsPeer peer("/?id=qs");
    ASSERT_TRUE(peer.opened());
    // The open handler may run after the 101 has been read.
    ASSERT_TRUE(testsupport::waitUntil(
        [&] { return log.text().find("add new connect: qs") != std::string::npos; }, 3000));
    std::string large = R"({"action_type":"note","data":")" + std::string(8000000, 'a') +
                        R"(","from":"x","to":"qs"})";
    ASSERT_TRUE(WebsocketSvrManager::sendMsg("qs", large));
    ULONGLONG before = GetTickCount64();
    stopServer(); // the endpoint is gone too: nothing waits on the peer
    // Half a second of grace for the close frames, then the peer's write is cancelled.
    EXPECT_LE(GetTickCount64() - before, 1500u);
    expectStopped();
    EXPECT_TRUE(peer.readUntilClosed(5000)); // what reached its socket, then the end
}

// Past a few hundred connections the stop does not end them one by one while the host
// waits: a thread of their own does, and every client still sees its connection end.
TEST_F(LinkLifecycle, StopWithHundredsOfSilentClientsEndsEveryConnection) {
    testsupport::CaptureLogLineStarts log;
    ASSERT_TRUE(connectLink());
    constexpr int kPeers = 320;
    std::vector<std::unique_ptr<testsupport::RawWsPeer>> peers;
    for (int i = 0; i < kPeers; ++i) {
        peers.push_back(std::make_unique<testsupport::RawWsPeer>("/?id=many" + std::to_string(i)));
        ASSERT_TRUE(peers.back()->opened()) << i;
    }
    // Registered, each of them (the open handler may run after the 101 has been read).
    ASSERT_TRUE(testsupport::waitUntil(
        [&] {
            return log.text().find("add new connect: many" + std::to_string(kPeers - 1)) !=
                   std::string::npos;
        },
        10000));
    stopServer();
    expectStopped();
    for (int i = 0; i < kPeers; ++i)
        EXPECT_TRUE(peers[i]->readUntilClosed(5000)) << i;
}

TEST_F(LinkLifecycle, StartsAgainAfterStop) {
    ASSERT_TRUE(connectLink());
    stopServer();
    expectStopped();
    startServer();
    auto client = connectLink("?id=again");
    ASSERT_TRUE(client);
    std::string text = R"({"action_type":"note","from":"again","to":"again"})";
    client->send(text);
    EXPECT_EQ(client->receive(), text);
}

websocketpp::connection_hdl handleOf(const std::string& id);

std::string noteFor(const std::string& from, int seq, const std::string& to) {
    return R"({"action_type":"note","from":")" + from + R"(","seq":)" + std::to_string(seq) +
           R"(,"to":")" + to + R"("})";
}

std::string bounceFor(const std::string& from, int seq) {
    return R"({"action_type":"return","data":{"code":-999,"msg":"not send msg to service"},)"
           R"("from":"ps_native","seq":)" +
           std::to_string(seq) + R"(,"to":")" + from + R"("})";
}

size_t registeredIds() {
    std::lock_guard<std::mutex> lock(g_wsMutex);
    return g_wsConnections.size();
}

// Past 256 connections the stop hands them to a thread of their own, which may still be
// ending them when a start at once already serves: the new run reaches none of them. Every
// message to an old id gets -999, from sendMsg and from a relay alike, and none is lost.
TEST_F(LinkLifecycle, StartingAgainAtOnceAfterAStopWithHundredsReachesNoOldConnection) {
    for (int count : {300, 1000, 2000}) {
        SCOPED_TRACE(count);
        ASSERT_TRUE(connectLink()); // listening
        std::vector<std::unique_ptr<testsupport::RawWsPeer>> peers;
        for (int i = 0; i < count; ++i) {
            peers.push_back(
                std::make_unique<testsupport::RawWsPeer>("/?id=old" + std::to_string(i)));
            ASSERT_TRUE(peers.back()->opened()) << i;
        }
        // The open handler may run after the 101 has been read.
        ASSERT_TRUE(
            testsupport::waitUntil([&] { return registeredIds() >= size_t(count); }, 20000));
        stopServer();
        startServer();
        // At once, from this thread, as a notification goes.
        int delivered = 0;
        for (int i = 0; i < count; ++i) {
            const std::string to = "old" + std::to_string(i);
            delivered += WebsocketSvrManager::sendMsg(to, noteFor("nobody", i, to));
        }
        EXPECT_EQ(delivered, 0);
        auto sender = connectLink("?id=sender");
        ASSERT_TRUE(sender);
        const std::string self = noteFor("sender", -1, "sender");
        sender->send(self);
        ASSERT_EQ(sender->receive(), self); // registered
        for (int i = 0; i < count; ++i)
            sender->send(noteFor("sender", i, "old" + std::to_string(i)));
        for (int i = 0; i < count; ++i) {
            std::optional<std::string> reply = sender->receive(5000);
            ASSERT_TRUE(reply) << i;
            EXPECT_EQ(*reply, bounceFor("sender", i));
        }
        EXPECT_TRUE(sender->receivesNothing(100)); // each once
        sender.reset();
        stopServer();
        peers.clear();
        startServer();
    }
}

// A relayed message of a stopped run whose connection was dropped before it was written,
// freed only once the server has started again: its sender was a client of that run, and
// the new run's client under the same id hears nothing of it.
TEST_F(LinkLifecycle, AMessageOfAStoppedRunTellsNoClientOfTheNextRun) {
    auto receiver = connectLink("?id=receiver");
    ASSERT_TRUE(receiver);
    const std::string self = noteFor("receiver", 0, "receiver");
    receiver->send(self);
    ASSERT_EQ(receiver->receive(), self); // registered
    std::shared_ptr<QueueAccount> account;
    {
        auto con = std::static_pointer_cast<WsServer::connection_type>(handleOf("receiver").lock());
        ASSERT_TRUE(con);
        account = con->account;
    }
    LinkMessage::ptr unwritten = LinkMessage::preparedText(noteFor("sender", 1, "receiver"));
    unwritten->adoptReservation(account, 0);
    unwritten->tellSenderIfUnwritten(currentServerRun());
    account->markDropped();
    stopServer();
    startServer();
    auto sender = connectLink("?id=sender");
    ASSERT_TRUE(sender);
    unwritten.reset();
    // Anything the free posted runs before the server reads this.
    const std::string echo = noteFor("sender", 2, "sender");
    sender->send(echo);
    EXPECT_EQ(sender->receive(), echo);
}

// The connection registered under `id`, as a handle.
websocketpp::connection_hdl handleOf(const std::string& id) {
    std::lock_guard<std::mutex> lock(g_wsMutex);
    auto entry = g_wsConnections.find(id);
    return entry == g_wsConnections.end() ? websocketpp::connection_hdl() : entry->second;
}

// Shut-down gives a launch under way a second to stop; one that does not (a start that
// hangs) keeps the module loaded and may go on sending, and dropping connections, while
// the server stops and after. What it sends goes out while the server runs; nothing it
// does reaches the endpoint once stopping has let go of it.
TEST_F(LinkLifecycle, ALaunchThatOutlivesTheStopNeverUsesTheServerOnceItIsGone) {
    testsupport::CaptureLogLineStarts log; // every send is logged: a few thousand lines
    auto main = connectLink("?id=kavelo_main");
    auto dropped = connectLink("?id=dropped");
    ASSERT_TRUE(main && dropped);
    const std::string note = R"({"action_type":"note","from":"kavelo_main","to":"kavelo_main"})";
    main->send(note);
    ASSERT_EQ(main->receive(), note); // registered
    dropped->send(R"({"action_type":"note","from":"dropped","to":"dropped"})");
    ASSERT_TRUE(dropped->receive());
    websocketpp::connection_hdl droppedHandle = handleOf("dropped");
    const unsigned droppedRun = currentServerRun();

    std::atomic<bool> stopped{false};
    std::atomic<int> sentBefore{0}, sentAfter{0}, deliveredAfter{0};
    HANDLE entered = CreateEventW(nullptr, TRUE, FALSE, nullptr);
    HANDLE release = CreateEventW(nullptr, TRUE, FALSE, nullptr);
    // It does not look at the flag that tells it to stop.
    ASSERT_EQ(postLaunch([&](const std::atomic<bool>&) {
                  SetEvent(entered);
                  while (WaitForSingleObject(release, 0) != WAIT_OBJECT_0) {
                      const bool after = stopped;
                      bool delivered = false;
                      try { // while the server stops, what is read is let go as unreadable
                          delivered = WebsocketSvrManager::sendMsg("kavelo_main", note);
                      } catch (...) {
                      }
                      dropConnection(droppedHandle, droppedRun);
                      if (!after && delivered)
                          ++sentBefore;
                      if (after) {
                          ++sentAfter;
                          if (delivered)
                              ++deliveredAfter;
                      }
                  }
              }),
              JobPost::Queued);
    ASSERT_EQ(WaitForSingleObject(entered, 10000), WAIT_OBJECT_0);
    // As shut-down does: launches first (this one outlives the wait), then the server.
    stopLaunches();
    EXPECT_FALSE(waitForLaunchesIdle(0));
    stopServer();
    stopped = true;
    EXPECT_TRUE(testsupport::waitUntil([&] { return sentAfter >= 1000; }, 10000)) << sentAfter;
    SetEvent(release);
    EXPECT_TRUE(waitForLaunchesIdle(10000));
    startLaunches();
    CloseHandle(entered);
    CloseHandle(release);

    expectStopped();
    EXPECT_GT(sentBefore, 0);
    EXPECT_EQ(deliveredAfter, 0);
    EXPECT_TRUE(main->waitClosed());
    EXPECT_TRUE(dropped->waitClosed());
}

TEST(LinkBusyPort, StopWhenNoListenSucceededAndRetryOnceFreed) {
    HostState::instance();
    PortHolder holder;
    ASSERT_TRUE(holder.holds());
    {
        testsupport::CaptureLogLineStarts log;
        WebsocketSvrManager manager;
        manager.start("127.0.0.1", kLinkPort);
        // Each failed listen is logged with the error's number, which Wine's text for it
        // ("asio.system error") leaves out.
        const std::string failure = "asio.system error (asio.system:10048)";
        EXPECT_TRUE(testsupport::pollUntil(
            [&] { return log.text().find(failure + "\n") != std::string::npos; }, 3000))
            << log.text();
        EXPECT_EQ(manager.stop(), 0);
        EXPECT_EQ(g_wsManager, nullptr);
    }
    {
        WebsocketSvrManager manager;
        manager.start("127.0.0.1", kLinkPort);
        Sleep(300);
        holder.release();
        auto client = connectLink("?id=late"); // retried within about a second
        ASSERT_TRUE(client);
        EXPECT_EQ(manager.stop(), 0);
        EXPECT_TRUE(client->waitClosed());
    }
}

TEST(LinkPlugin, StartupServesAndShutdownSendsPsClose) {
    testsupport::LoadedPlugin plugin;
    ASSERT_TRUE(plugin.loaded());
    ASSERT_EQ(plugin.startup(), 0);
    auto main = connectLink("?id=kavelo_main");
    ASSERT_TRUE(main);
    // The server registers the id in its open handler, which may run after the client
    // sees the handshake: an answered request shows it has.
    main->send(R"({"action_type":"get_ps_version","from":"kavelo_main","to":"ps_native"})");
    ASSERT_TRUE(main->receive(3000));
    EXPECT_EQ(plugin.shutdown(), 0);
    EXPECT_EQ(main->receive(),
              R"({"action_type":"ps_close","from":"kavelo_main","to":"ps_native"})");
    EXPECT_TRUE(main->waitClosed());
    EXPECT_EQ(main->closeCode(), 1001);
    plugin.unload();
    EXPECT_TRUE(plugin.sim.violations().empty());
}

} // namespace
