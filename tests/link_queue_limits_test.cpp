// What the link holds for clients that do not read what they are sent: each connection's
// queue and all of them together are bounded, counted by what queued frames cost, pongs
// included. A frame past a bound is refused (its sender told) while its client still
// reads; a client that has stalled is dropped at once instead and its memory comes back.
// A client that keeps reading is never dropped.
#include <gtest/gtest.h>

#include <windows.h>

#include <algorithm>
#include <functional>
#include <vector>

#include "companion_link/LinkGlobals.h"
#include "companion_link/QueueAccount.h"
#include "companion_link/WebsocketSvrManager.h"
#include "controller/HostState.h"
#include "tests/support/CaptureStdout.h"
#include "tests/support/LinkServerFixture.h"
#include "tests/support/ProcessMemory.h"
#include "tests/support/RawWsPeer.h"

namespace {

using testsupport::committedBytes;
using testsupport::connectLink;
using testsupport::RawWsPeer;
using testsupport::WsTestClient;

constexpr size_t kMB = 1000 * 1000;

std::string note(const std::string& from, const std::string& to, size_t dataBytes = 0) {
    return R"({"action_type":"note","data":")" + std::string(dataBytes, 'a') + R"(","from":")" +
           from + R"(","to":")" + to + R"("})";
}

std::string bounce(const std::string& sender) {
    return R"({"action_type":"return","data":{"code":-999,"msg":"not send msg to service"},)"
           R"("from":"ps_native","to":")" +
           sender + R"("})";
}

// The account of the connection registered under `id`, if it is still there.
std::shared_ptr<QueueAccount> accountOf(const std::string& id) {
    std::lock_guard<std::mutex> lock(g_wsMutex);
    auto entry = g_wsConnections.find(id);
    if (entry == g_wsConnections.end())
        return nullptr;
    auto con = std::static_pointer_cast<WsServer::connection_type>(entry->second.lock());
    return con ? con->account : nullptr;
}

// Polls `done` every 10 ms, pumping nothing, for at most timeoutMs.
bool waitUntil(const std::function<bool()>& done, int timeoutMs) {
    for (int waited = 0;; waited += 10) {
        if (done())
            return true;
        if (waited >= timeoutMs)
            return false;
        Sleep(10);
    }
}

class LinkQueueLimits : public testsupport::LinkServerTest {
  protected:
    void SetUp() override {
        LinkServerTest::SetUp();
        defaults = queueLimits();
        ASSERT_TRUE(probe = connectLink("?id=probe"));
    }
    void TearDown() override {
        LinkServerTest::TearDown();
        setQueueLimits(defaults);
    }
    // A client that never reads, once the server has registered it.
    std::unique_ptr<RawWsPeer> nonReader(const std::string& id) {
        auto peer = std::make_unique<RawWsPeer>("/?id=" + id);
        if (!peer->opened() || !waitUntil([&] { return logged("add new connect: " + id); }, 3000))
            return nullptr;
        return peer;
    }
    bool logged(const std::string& text) { return log.text().find(text) != std::string::npos; }
    // Sends `text` to `id` until it is refused, at most `most` times; how many went.
    int sendUntilRefused(const std::string& id, const std::string& text, int most) {
        int sent = 0;
        while (sent < most && WebsocketSvrManager::sendMsg(id, text))
            ++sent;
        return sent;
    }
    // Waits for the client under `id` to count as stalled.
    bool stalled(const std::string& id) {
        std::shared_ptr<QueueAccount> account = accountOf(id);
        return account && waitUntil([&] { return account->stalled(); }, 10000);
    }
    // A round trip of the probe client, which reads what it is sent.
    bool probeRoundTrip() {
        probe->send(note("probe", "probe"));
        return probe->receive(5000) == note("probe", "probe");
    }

    testsupport::CaptureLogLineStarts log;
    QueueLimits defaults{};
    std::unique_ptr<WsTestClient> probe;
};

TEST_F(LinkQueueLimits, PastItsLimitAClientIsRefusedUntilItStallsThenDroppedAndItsMemoryFreed) {
    const size_t limit = 64 * kMB;
    setQueueLimits({limit, defaults.total, 60000});
    auto slow = nonReader("slow");
    ASSERT_TRUE(slow);
    // From the probe, which reads: what is refused comes back to it as -999.
    const std::string megabyte = note("probe", "slow", kMB);
    int sent = sendUntilRefused("slow", megabyte, 200);
    ASSERT_LT(sent, 200) << "nothing was ever refused";
    EXPECT_GE(sent, 56);
    EXPECT_EQ(probe->receive(5000), bounce("probe"));
    // Not stalled yet: refused, not dropped; its queue stays as it was.
    EXPECT_FALSE(logged("send queue full"));
    std::shared_ptr<QueueAccount> account = accountOf("slow");
    ASSERT_TRUE(account);
    EXPECT_GE(account->held(), limit - kMB - kQueuedMessageOverhead);
    const size_t full = committedBytes();

    setQueueLimits({limit, defaults.total, 200});
    ASSERT_TRUE(stalled("slow"));
    // (A write that ended while it stalled may have left room for a frame or two.)
    EXPECT_LT(sendUntilRefused("slow", megabyte, 10), 10);
    EXPECT_EQ(probe->receive(5000), bounce("probe"));
    EXPECT_TRUE(logged("send queue full, close connect:slow"));
    // Dropped at once: its ids go, and what was queued for it is freed, although its
    // socket stays open and it never reads.
    EXPECT_TRUE(waitUntil([&] { return logged("erase key:slow"); }, 1000));
    EXPECT_TRUE(waitUntil([&] { return QueueAccount::totalHeld() < kMB; }, 1000))
        << QueueAccount::totalHeld();
    EXPECT_TRUE(probeRoundTrip());
    // When it reads at last, it finds its connection ended.
    EXPECT_TRUE(slow->readUntilClosed(5000));

    // What it held is the process's again: as much again for another client that does not
    // read takes next to nothing more. (The process need not shrink: under Wine one block
    // as large as the write that was under way may stay committed, and is used again.)
    setQueueLimits({limit, defaults.total, 60000});
    auto next = nonReader("next");
    ASSERT_TRUE(next);
    EXPECT_LT(sendUntilRefused("next", note("test", "next", kMB), 200), 200);
    EXPECT_LT(committedBytes(), full + limit / 2) << (committedBytes() - full) / kMB << " MB more";
}

TEST_F(LinkQueueLimits, TinyMessagesAndPongsCountWhatTheyHold) {
    const size_t limit = 16 * kMB;
    setQueueLimits({limit, defaults.total, 60000});
    // Messages of 60 bytes hold about 300 bytes each. Counted by their payload, 16 MB would
    // take 266,000 of them; counted by what they hold, about 53,000, besides the few MB
    // that the socket's own buffer takes. ("test" is no client's id, so what cannot be sent
    // bounces nowhere.)
    auto tiny = nonReader("tiny");
    ASSERT_TRUE(tiny);
    const std::string text = note("test", "tiny");
    int sent = 0;
    size_t highest = 0;
    while (sent < 200000 && WebsocketSvrManager::sendMsg("tiny", text)) {
        ++sent;
        highest = std::max(highest, QueueAccount::totalHeld());
    }
    EXPECT_LT(sent, 200000);
    EXPECT_LE(highest, limit);
    setQueueLimits({limit, defaults.total, 200});
    ASSERT_TRUE(stalled("tiny"));
    EXPECT_LT(sendUntilRefused("tiny", text, 200000), 200000);
    EXPECT_TRUE(logged("send queue full, close connect:tiny"));

    // A client that pings and never reads makes the library queue a pong for each. Its
    // socket's buffers take up to about 4 MB of pongs (32,000) before any is queued; the
    // 5,400 after them that fill 2 MB would pass unseen if pongs were not counted. Past
    // the limit its pongs are refused until it has stalled, and then it is dropped.
    setQueueLimits({2 * kMB, defaults.total, 200});
    auto pinger = nonReader("pinger");
    ASSERT_TRUE(pinger);
    const std::string payload(125, 'p');
    for (int i = 0; i < 200000; ++i) {
        if (!pinger->sendPing(payload) ||
            (i % 1000 == 999 && logged("send queue full, close connect:pinger")))
            break;
    }
    EXPECT_TRUE(waitUntil([&] { return logged("send queue full, close connect:pinger"); }, 5000));
    EXPECT_TRUE(pinger->readUntilClosed(5000));
    EXPECT_TRUE(probeRoundTrip());
}

TEST_F(LinkQueueLimits, PastTheTotalTheLongestStalledGoFirstAndAFrameNoneCanMakeRoomForIsRefused) {
    // The total binds before either client's own limit.
    const QueueLimits limits{40 * kMB, 32 * kMB, 60000};
    setQueueLimits(limits);
    auto first = nonReader("first");
    auto second = nonReader("second");
    ASSERT_TRUE(first && second);
    const std::string toFirst = note("probe", "first", kMB);
    const std::string toSecond = note("probe", "second", kMB);
    // "first" fills the total; nobody has stalled yet, so the next frame is refused.
    ASSERT_LT(sendUntilRefused("first", toFirst, 100), 100);
    EXPECT_EQ(probe->receive(5000), bounce("probe"));
    EXPECT_FALSE(logged("send queue full"));
    // Once "first" has stalled, a frame for "second" makes room by dropping it.
    setQueueLimits({limits.perConnection, limits.total, 200});
    ASSERT_TRUE(stalled("first"));
    EXPECT_TRUE(WebsocketSvrManager::sendMsg("second", toSecond));
    EXPECT_TRUE(logged("send queue full, close connect:first"));
    // "second" goes on until the total is full again; it has not stalled, so it stays and
    // the frame is refused.
    setQueueLimits(limits);
    bool refused = false;
    for (int i = 0; i < 100 && !refused; ++i) {
        refused = !WebsocketSvrManager::sendMsg("second", toSecond);
        // The clients still served never hold more than the limit.
        EXPECT_LE(QueueAccount::heldByLiveConnections(), limits.total);
    }
    EXPECT_TRUE(refused);
    EXPECT_EQ(probe->receive(5000), bounce("probe"));
    EXPECT_FALSE(logged("close connect:second"));
    EXPECT_FALSE(logged("close connect:probe"));
    EXPECT_TRUE(probeRoundTrip());
}

// The server has stalled clients holding most of the total. A client that reads what it
// is sent gets one large message after another: stalled clients make room, the reader is
// never dropped, and nothing sent to it is lost.
TEST_F(LinkQueueLimits, StalledClientsMakeRoomForAReaderThatKeepsUp) {
    const size_t total = 48 * kMB;
    setQueueLimits({40 * kMB, total, 300});
    auto reader = connectLink("?id=reader");
    auto sender = connectLink("?id=sender");
    ASSERT_TRUE(reader && sender);
    const std::vector<std::string> ids = {"nr1", "nr2", "nr3", "nr4"};
    std::vector<std::unique_ptr<RawWsPeer>> nonReaders;
    for (const std::string& id : ids) {
        nonReaders.push_back(nonReader(id));
        ASSERT_TRUE(nonReaders.back()) << id;
    }
    // Fill the total nearly to the brim, a megabyte at a time and in turn.
    const size_t step = queuedMessageCost(note("test", "nr1", kMB).size());
    for (int i = 0; i < 400 && QueueAccount::heldByLiveConnections() + step <= total; ++i) {
        const std::string& id = ids[i % ids.size()];
        ASSERT_TRUE(WebsocketSvrManager::sendMsg(id, note("test", id, kMB))) << i;
    }
    for (const std::string& id : ids)
        ASSERT_TRUE(stalled(id)) << id;
    const std::string large = note("sender", "reader", 8 * kMB);
    ASSERT_GT(QueueAccount::heldByLiveConnections() + large.size(), total);
    for (int i = 0; i < 3; ++i)
        sender->send(large);
    for (int i = 0; i < 3; ++i)
        ASSERT_TRUE(reader->receive(30000) == large) << i; // not printed: megabytes
    EXPECT_TRUE(sender->receivesNothing(0));               // no -999
    EXPECT_TRUE(logged("send queue full, close connect:nr"));
    EXPECT_FALSE(logged("close connect:reader"));
    EXPECT_TRUE(reader->isOpen());
}

// Several large messages at once for one reader: it stays, and each message reaches it
// or its sender hears that it did not.
TEST_F(LinkQueueLimits, LargeMessagesAtOnceToOneReaderArriveOrTheirSendersAreTold) {
    setQueueLimits({40 * kMB, defaults.total});
    auto reader = connectLink("?id=reader");
    ASSERT_TRUE(reader);
    constexpr int kSenders = 4;
    std::vector<std::unique_ptr<WsTestClient>> senders;
    std::vector<std::string> messages;
    for (int i = 0; i < kSenders; ++i) {
        std::string id = "sender" + std::to_string(i);
        senders.push_back(connectLink("?id=" + id));
        ASSERT_TRUE(senders.back()) << id;
        messages.push_back(note(id, "reader", 15 * kMB));
    }
    for (int i = 0; i < kSenders; ++i)
        senders[i]->send(messages[i]);
    // Each message ends one of two ways; wait until all have.
    std::vector<int> arrived(kSenders, 0), told(kSenders, 0);
    auto settled = [&] {
        for (int i = 0; i < kSenders; ++i)
            if (arrived[i] + told[i] == 0)
                return false;
        return true;
    };
    for (int round = 0; round < 600 && !settled(); ++round) {
        if (std::optional<std::string> got = reader->receive(50)) {
            auto which = std::find(messages.begin(), messages.end(), *got);
            ASSERT_NE(which, messages.end()) << "not one of the messages sent";
            ++arrived[which - messages.begin()];
        }
        for (int i = 0; i < kSenders; ++i) {
            if (senders[i]->pending() > 0) {
                EXPECT_EQ(senders[i]->receive(0), bounce("sender" + std::to_string(i)));
                ++told[i];
            }
        }
    }
    for (int i = 0; i < kSenders; ++i)
        EXPECT_EQ(arrived[i] + told[i], 1) << i;
    EXPECT_TRUE(reader->receivesNothing(300));
    EXPECT_FALSE(logged("send queue full"));
    EXPECT_TRUE(reader->isOpen());
}

// A frame counts until it has been written: a reader still taking the largest message a
// client may send has room for the next two.
TEST_F(LinkQueueLimits, AReaderTakingTheLargestMessagesBackToBackIsNeverDropped) {
    auto reader = connectLink("?id=reader");
    ASSERT_TRUE(reader);
    const std::string largest = note("test", "reader", 32 * kMB - note("test", "reader").size());
    ASSERT_EQ(largest.size(), 32 * kMB);
    for (int i = 0; i < 3; ++i)
        ASSERT_TRUE(WebsocketSvrManager::sendMsg("reader", largest)) << i;
    for (int i = 0; i < 3; ++i)
        ASSERT_TRUE(reader->receive(30000) == largest) << i; // not printed: 32 MB
    EXPECT_FALSE(logged("send queue full"));
}

TEST_F(LinkQueueLimits, AClientThatReadsAsItGoesNeverMeetsTheLimits) {
    auto reader = connectLink("?id=reader");
    auto sender = connectLink("?id=sender");
    ASSERT_TRUE(reader && sender);
    const std::string megabyte = note("sender", "reader", kMB);
    // 200 MB relayed, eight messages under way at a time.
    int received = 0;
    for (int sent = 0; sent < 200; ++sent) {
        sender->send(megabyte);
        if (sent >= 8) {
            ASSERT_EQ(reader->receive(10000), megabyte) << sent;
            ++received;
        }
    }
    while (received < 200) {
        ASSERT_EQ(reader->receive(10000), megabyte) << received;
        ++received;
    }
    EXPECT_TRUE(sender->receivesNothing(0)); // no -999: the reader was never dropped
    EXPECT_FALSE(logged("send queue full"));
}

} // namespace
