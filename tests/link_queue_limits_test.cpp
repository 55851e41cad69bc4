// What the link holds for clients that do not read what they are sent: each connection's
// queue and all of them together are bounded, counted by what queued frames cost, pongs
// included; a client that meets a bound is dropped at once and its memory comes back.
#include <gtest/gtest.h>

#include <windows.h>

#include <functional>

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
    // A round trip of the probe client, which reads what it is sent.
    bool probeRoundTrip() {
        probe->send(note("probe", "probe"));
        return probe->receive(5000) == note("probe", "probe");
    }

    testsupport::CaptureLogLineStarts log;
    QueueLimits defaults{};
    std::unique_ptr<WsTestClient> probe;
};

TEST_F(LinkQueueLimits, AClientDroppedForItsQueueGivesItsMemoryBackAtOnce) {
    const size_t limit = 64 * kMB;
    setQueueLimits({limit, defaults.total});
    auto slow = nonReader("slow");
    ASSERT_TRUE(slow);
    const std::string megabyte = note("test", "slow", kMB);
    const size_t baseline = committedBytes();
    int sent = 0;
    while (sent < 200 && WebsocketSvrManager::sendMsg("slow", megabyte))
        ++sent;
    ASSERT_LT(sent, 200) << "the slow client was never dropped";
    EXPECT_GE(sent, 56);
    EXPECT_TRUE(logged("send queue full, close connect:slow"));
    // Dropped at once: its ids go, and what was queued for it is freed, although its
    // socket stays open and it never reads.
    EXPECT_TRUE(waitUntil([&] { return logged("erase key:slow"); }, 1000));
    EXPECT_TRUE(waitUntil([&] { return QueueAccount::totalHeld() < kMB; }, 1000))
        << QueueAccount::totalHeld();
    // Wine's allocators may keep up to about 17 MB of what was freed for later use (several
    // rounds in one process stay level); a queue still held would be all of the limit.
    EXPECT_TRUE(waitUntil([&] { return committedBytes() < baseline + limit / 2; }, 1000))
        << (committedBytes() - baseline) / kMB << " MB still held";
    EXPECT_FALSE(WebsocketSvrManager::sendMsg("slow", megabyte));
    EXPECT_TRUE(probeRoundTrip());
    // When it reads at last, it finds its connection ended.
    EXPECT_TRUE(slow->readUntilClosed(5000));
}

TEST_F(LinkQueueLimits, TinyMessagesAndPongsCountWhatTheyHold) {
    const size_t limit = 16 * kMB;
    setQueueLimits({limit, defaults.total});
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
    EXPECT_TRUE(logged("send queue full, close connect:tiny"));

    // A client that pings and never reads makes the library queue a pong for each. Its
    // socket's buffers take up to about 4 MB of pongs (32,000) before any is queued; the
    // 5,400 after them that fill 2 MB would pass unseen if pongs were not counted.
    setQueueLimits({2 * kMB, defaults.total});
    auto pinger = nonReader("pinger");
    ASSERT_TRUE(pinger);
    const std::string payload(125, 'p');
    for (int i = 0; i < 100000; ++i) {
        if (!pinger->sendPing(payload) ||
            (i % 1000 == 999 && logged("send queue full, close connect:pinger")))
            break;
    }
    EXPECT_TRUE(waitUntil([&] { return logged("send queue full, close connect:pinger"); }, 5000));
    EXPECT_TRUE(pinger->readUntilClosed(5000));
    EXPECT_TRUE(probeRoundTrip());
}

TEST_F(LinkQueueLimits, NonReadersMeetTheProcessWideLimitWhileOthersGoOn) {
    setQueueLimits({24 * kMB, 32 * kMB});
    auto first = nonReader("first");
    auto second = nonReader("second");
    ASSERT_TRUE(first && second);
    const std::string toFirst = note("test", "first", kMB);
    const std::string toSecond = note("test", "second", kMB);
    size_t highest = 0;
    for (int i = 0; i < 100 && !(logged("close connect:first") && logged("close connect:second"));
         ++i) {
        WebsocketSvrManager::sendMsg("first", toFirst);
        WebsocketSvrManager::sendMsg("second", toSecond);
        // A dropped client's frames still count in the total until the server thread has
        // closed it; the clients still served never hold more than the limit.
        highest = std::max(highest, QueueAccount::heldByLiveConnections());
        ASSERT_TRUE(probeRoundTrip()) << i;
    }
    EXPECT_TRUE(logged("send queue full, close connect:first"));
    EXPECT_TRUE(logged("send queue full, close connect:second"));
    // One frame past the limit at most: the one that found the largest holder to drop.
    EXPECT_LE(highest, 32 * kMB + kMB + kQueuedMessageOverhead + 100);
    EXPECT_FALSE(logged("close connect:probe"));
    EXPECT_TRUE(waitUntil([&] { return QueueAccount::totalHeld() < kMB; }, 1000));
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
