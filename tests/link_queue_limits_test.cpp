// What the link holds for clients that do not read what they are sent: each connection's
// queue and all of them together are bounded, counted by what queued frames cost, pongs
// included. A frame past a bound is refused (its sender told) while its client still
// reads; a client that has stalled, or reads too slowly to free what it holds, is dropped
// at once instead and its memory comes back. A client that reads 1 MB/s or more is never
// dropped, and the plug-in's replies reach their clients whatever the others hold.
#include <gtest/gtest.h>

#include <windows.h>

#include <nlohmann/json.hpp>

#include <algorithm>
#include <functional>
#include <map>
#include <set>
#include <vector>

#include "companion_link/transport/ConnectionHandle.h"
#include "companion_link/transport/LinkGlobals.h"
#include "companion_link/accounts/QueueAccount.h"
#include "companion_link/accounts/AccountRegistry.h"
#include "companion_link/accounts/QueueLimits.h"
#include "companion_link/transport/WebsocketSvrManager.h"
#include "controller/HostState.h"
#include "tests/support/CaptureStdout.h"
#include "tests/support/LinkServerFixture.h"
#include "tests/support/PollUntil.h"
#include "tests/support/PacedWsReader.h"
#include "tests/support/ProcessMemory.h"
#include "tests/support/RawWsPeer.h"

namespace {

using testsupport::committedBytes;
using testsupport::connectLink;
using testsupport::PacedWsReader;
using testsupport::pollUntil;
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

// A note that carries its number `n`, which the -999 reply keeps.
std::string numberedNote(const std::string& from, const std::string& to, int n,
                         size_t dataBytes = 0) {
    return R"({"action_type":"note","data":")" + std::string(dataBytes, 'a') + R"(","from":")" +
           from + R"(","n":)" + std::to_string(n) + R"(,"to":")" + to + R"("})";
}

// The number of a numbered note (read from its end: the note may be megabytes long).
int noteNumber(const std::string& text) {
    size_t at = text.rfind(R"("n":)");
    return at == std::string::npos ? -1 : std::atoi(text.c_str() + at + 4);
}

// The number of the note a -999 reply bounces; -1 for anything else.
int bouncedNumber(const std::string& text) {
    nlohmann::json reply = nlohmann::json::parse(text, nullptr, false);
    if (!reply.is_object() || reply.value("action_type", "") != "return" ||
        !reply.contains("data") || reply["data"].value("code", 0) != -999 || !reply.contains("n") ||
        !reply["n"].is_number_integer())
        return -1;
    return reply["n"].get<int>();
}

// The account of the connection registered under `id`, if it is still there.
std::shared_ptr<QueueAccount> accountOf(const std::string& id) {
    std::lock_guard<std::mutex> lock(g_wsMutex);
    auto entry = g_wsConnections.find(id);
    if (entry == g_wsConnections.end())
        return nullptr;
    WsServer::connection_ptr con = connectionOf(entry->second);
    return con ? con->account : nullptr;
}

// Limits under which no client counts as stalled or slow within a test, so nobody is
// dropped: what passes a limit is refused.
QueueLimits withoutDrops(size_t perConnection, size_t total) {
    QueueLimits limits{perConnection, total, 60000};
    limits.slowWindowMs = 60000;
    return limits;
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
        if (!peer->opened() || !pollUntil([&] { return logged("add new connect: " + id); }, 3000))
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
    // Waits for the client under `id` to hold the others out, as the server sees it when
    // it wants room.
    bool holdsOthersOut(const std::string& id) {
        std::shared_ptr<QueueAccount> account = accountOf(id);
        return account && pollUntil([&] { return account->holdsOthersOut(); }, 10000);
    }
    // A round trip of the probe client, which reads what it is sent.
    bool probeRoundTrip() {
        probe->send(note("probe", "probe"));
        return probe->receive(5000) == note("probe", "probe");
    }
    // The same once the -999 replies for the probe's notes still queued for a client that
    // has been dropped have come (one for each).
    bool probeRoundTripPastBounces() {
        probe->send(note("probe", "probe"));
        for (;;) {
            std::optional<std::string> got = probe->receive(5000);
            if (!got || *got != bounce("probe"))
                return got == note("probe", "probe");
        }
    }

    testsupport::CaptureLogLineStarts log;
    QueueLimits defaults{};
    std::unique_ptr<WsTestClient> probe;
};

TEST_F(LinkQueueLimits, PastItsLimitAClientIsRefusedUntilItStallsThenDroppedAndItsMemoryFreed) {
    const size_t limit = 64 * kMB;
    setQueueLimits(withoutDrops(limit, defaults.total));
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
    ASSERT_TRUE(holdsOthersOut("slow"));
    // (A write that ended while it stalled may have left room for a frame or two.)
    EXPECT_LT(sendUntilRefused("slow", megabyte, 10), 10);
    EXPECT_EQ(probe->receive(5000), bounce("probe"));
    EXPECT_TRUE(logged("send queue full, close connect:slow"));
    // Dropped at once: its ids go, and what was queued for it is freed, although its
    // socket stays open and it never reads.
    EXPECT_TRUE(pollUntil([&] { return logged("erase key:slow"); }, 1000));
    EXPECT_TRUE(pollUntil([&] { return QueueAccount::totalHeld() < kMB; }, 1000))
        << QueueAccount::totalHeld();
    EXPECT_TRUE(probeRoundTripPastBounces());
    // When it reads at last, it finds its connection ended.
    EXPECT_TRUE(slow->readUntilClosed(5000));

    // What it held is the process's again: as much again for another client that does not
    // read takes next to nothing more. (The process need not shrink: under Wine one block
    // as large as the write that was under way may stay committed, and is used again.)
    setQueueLimits(withoutDrops(limit, defaults.total));
    auto next = nonReader("next");
    ASSERT_TRUE(next);
    EXPECT_LT(sendUntilRefused("next", note("test", "next", kMB), 200), 200);
    EXPECT_LT(committedBytes(), full + limit / 2) << (committedBytes() - full) / kMB << " MB more";
}

TEST_F(LinkQueueLimits, TinyMessagesAndPongsCountWhatTheyHold) {
    const size_t limit = 16 * kMB;
    setQueueLimits(withoutDrops(limit, defaults.total));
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
    // Under Wine a write to a client that does not read can still move on a little after
    // the client first counts as stalled, which starts its stall over: a frame past its
    // limit is then refused, not dropped, as for any client that keeps up. It is dropped
    // at the first such frame once it holds the others out again.
    std::shared_ptr<QueueAccount> tinyAccount = accountOf("tiny");
    ASSERT_TRUE(tinyAccount);
    bool tinyDropped = false;
    for (int stall = 0; stall < 3 && !tinyDropped; ++stall) {
        ASSERT_TRUE(holdsOthersOut("tiny"));
        EXPECT_LT(sendUntilRefused("tiny", text, 200000), 200000);
        tinyDropped = tinyAccount->dropped();
        if (!tinyDropped) {
            EXPECT_FALSE(tinyAccount->holdsOthersOut()) << "refused while stalled, not dropped";
        }
    }
    EXPECT_TRUE(tinyDropped);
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
    EXPECT_TRUE(pollUntil([&] { return logged("send queue full, close connect:pinger"); }, 5000));
    EXPECT_TRUE(pinger->readUntilClosed(5000));
    EXPECT_TRUE(probeRoundTrip());
}

TEST_F(LinkQueueLimits, PastTheTotalTheLongestStalledGoFirstAndAFrameNoneCanMakeRoomForIsRefused) {
    // The total binds before either client's own limit.
    const QueueLimits limits = withoutDrops(40 * kMB, 32 * kMB);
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
    ASSERT_TRUE(holdsOthersOut("first"));
    EXPECT_TRUE(WebsocketSvrManager::sendMsg("second", toSecond));
    EXPECT_TRUE(logged("send queue full, close connect:first"));
    // "second" goes on until the total is full again; it has not stalled, so it stays and
    // the frame is refused.
    setQueueLimits(limits);
    bool refused = false;
    for (int i = 0; i < 100 && !refused; ++i) {
        refused = !WebsocketSvrManager::sendMsg("second", toSecond);
        // The clients still served never hold more than the limit.
        EXPECT_LE(heldByLiveConnections(), limits.total);
    }
    EXPECT_TRUE(refused);
    EXPECT_EQ(probe->receive(5000), bounce("probe"));
    EXPECT_FALSE(logged("close connect:second"));
    EXPECT_FALSE(logged("close connect:probe"));
    EXPECT_TRUE(probeRoundTripPastBounces());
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
    for (int i = 0; i < 400 && heldByLiveConnections() + step <= total; ++i) {
        const std::string& id = ids[i % ids.size()];
        ASSERT_TRUE(WebsocketSvrManager::sendMsg(id, note("test", id, kMB))) << i;
    }
    for (const std::string& id : ids)
        ASSERT_TRUE(holdsOthersOut(id)) << id;
    const std::string large = note("sender", "reader", 8 * kMB);
    ASSERT_GT(heldByLiveConnections() + large.size(), total);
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

// A client that reads steadily, or in bursts with seconds between them (above the slow pace
// on the whole), but more slowly than large messages are sent to it. Its queue fills, and
// what would pass its limit is refused: the sender hears -999. It is never dropped,
// however long it takes to read one message or waits between bursts, and every message
// either reaches it or is bounced; none is lost without a word.
struct SteadyReaderCase {
    const char* name;
    size_t perConnection;
    size_t readerBytesPerSecond;
    size_t noteBytes;
    int notes;
    int burstMs = 0; // 0: steadily
};

class SteadyReader : public LinkQueueLimits,
                     public ::testing::WithParamInterface<SteadyReaderCase> {};

TEST_P(SteadyReader, IsNeverDroppedAndEachMessageArrivesOrIsBounced) {
    const SteadyReaderCase& c = GetParam();
    // Notes three times as fast as the reader takes them, each taking it longer than the
    // stall time to read.
    const int kNotes = c.notes;
    constexpr int64_t kStallMs = 1000;
    const int gapMs = int(1000 * c.noteBytes / c.readerBytesPerSecond / 3);
    ASSERT_GT(gapMs * 3, kStallMs);
    setQueueLimits({c.perConnection, defaults.total, kStallMs});
    PacedWsReader reader("/?id=reader", c.readerBytesPerSecond, c.burstMs);
    ASSERT_TRUE(reader.opened());
    ASSERT_TRUE(pollUntil([&] { return logged("add new connect: reader"); }, 3000));
    auto sender = connectLink("?id=sender");
    ASSERT_TRUE(sender);

    std::vector<int> arrived(kNotes, 0), bounced(kNotes, 0);
    auto take = [&](int waitMs) {
        if (std::optional<std::string> got = reader.receive(waitMs)) {
            int n = noteNumber(*got);
            ASSERT_TRUE(n >= 0 && n < kNotes &&
                        *got == numberedNote("sender", "reader", n, c.noteBytes));
            ++arrived[n];
        }
        while (sender->pending() > 0) {
            std::optional<std::string> reply = sender->receive(0);
            int n = bouncedNumber(reply.value_or(""));
            ASSERT_TRUE(n >= 0 && n < kNotes) << reply.value_or("").substr(0, 200);
            ++bounced[n];
        }
    };
    for (int n = 0; n < kNotes; ++n) {
        sender->send(numberedNote("sender", "reader", n, c.noteBytes));
        // The sender's pace, not a wait for anything.
        for (DWORD start = GetTickCount(); GetTickCount() - start < DWORD(gapMs);)
            ASSERT_NO_FATAL_FAILURE(take(10));
    }
    auto settled = [&] {
        for (int n = 0; n < kNotes; ++n)
            if (arrived[n] + bounced[n] == 0)
                return false;
        return true;
    };
    for (int round = 0; round < 2000 && !settled() && !reader.closed(); ++round)
        ASSERT_NO_FATAL_FAILURE(take(50));
    for (int n = 0; n < kNotes; ++n)
        EXPECT_EQ(arrived[n] + bounced[n], 1) << "note " << n;
    // The reader was slower than its sender: some notes were refused.
    EXPECT_GT(std::count(bounced.begin(), bounced.end(), 1), 0);
    EXPECT_FALSE(logged("send queue full"));
    EXPECT_FALSE(reader.closed());
}

INSTANTIATE_TEST_SUITE_P(
    Paces, SteadyReader,
    ::testing::Values(SteadyReaderCase{"LargeNotesAt8MBps", 40 * kMB, 8 * kMB, 12 * kMB, 8},
                      SteadyReaderCase{"SmallerNotesAt1MBps", 4500 * 1000, kMB, 2 * kMB, 10},
                      // Still for longer than the stall time between bursts.
                      SteadyReaderCase{"InBurstsOf4MBEvery2s", 10 * kMB, 2 * kMB, 3 * kMB, 24,
                                       2000}),
    [](const ::testing::TestParamInfo<SteadyReaderCase>& info) { return info.param.name; });

// A client floods small messages to a client that does not read, and reads, at 1 MB/s,
// slower than they come, the -999 replies it gets: thousands of small frames wait for it at
// a time. It reads, so it is never dropped; replies past its limit are lost.
TEST_F(LinkQueueLimits, AClientReadingManySmallRepliesIsNeverDropped) {
    setQueueLimits({4 * kMB, defaults.total, 1000});
    auto sink = nonReader("sink");
    ASSERT_TRUE(sink);
    // The sink's socket and queue are full before the flood begins.
    EXPECT_LT(sendUntilRefused("sink", note("test", "sink", 64 * 1000), 1000), 1000);
    PacedWsReader flooder("/?id=flooder", kMB);
    ASSERT_TRUE(flooder.opened());
    ASSERT_TRUE(pollUntil([&] { return logged("add new connect: flooder"); }, 3000));
    std::shared_ptr<QueueAccount> account = accountOf("flooder");
    ASSERT_TRUE(account);

    // 5,000 messages a second for 4 s, sent here in the flooder's name so that the server
    // thread has nothing to do but write. The reply keeps "pad": some 5.5 MB/s of replies.
    constexpr int kFlood = 20000;
    const std::string pad(1000, 'p');
    int replies = 0;
    size_t mostHeld = 0;
    for (int n = 0; n < kFlood; ++n) {
        WebsocketSvrManager::sendMsg("sink", R"({"action_type":"note","from":"flooder","n":)" +
                                                 std::to_string(n) + R"(,"pad":")" + pad +
                                                 R"(","to":"sink"})");
        mostHeld = std::max(mostHeld, account->held());
        if (n % 50 == 49) {
            // The flood's pace.
            for (DWORD start = GetTickCount(); GetTickCount() - start < 10;) {
                if (std::optional<std::string> got = flooder.receive(2)) {
                    ASSERT_GE(bouncedNumber(*got), 0) << got->substr(0, 200);
                    ++replies;
                }
            }
        }
    }
    // Its queue was full at times.
    EXPECT_GT(mostHeld, 3 * kMB);
    // Once everything queued for it has gone to its socket, one to itself comes last.
    ASSERT_TRUE(pollUntil([&] { return account->held() == 0; }, 60000));
    ASSERT_TRUE(flooder.send(numberedNote("flooder", "flooder", kFlood)));
    std::optional<std::string> got;
    for (int i = 0; i <= kFlood && (got = flooder.receive(20000)); ++i) {
        if (noteNumber(*got) == kFlood)
            break;
        ASSERT_GE(bouncedNumber(*got), 0) << got->substr(0, 200);
        ++replies;
    }
    ASSERT_TRUE(got);
    EXPECT_EQ(*got, numberedNote("flooder", "flooder", kFlood));
    EXPECT_GT(replies, 0);
    EXPECT_FALSE(logged("close connect:flooder"));
    EXPECT_FALSE(flooder.closed());
}

// Past the total, stalled clients are dropped only when dropping them makes room for the
// frame: as few as it takes, the longest stalled first. When all of them together (the
// frame's own client aside) hold too little, the frame is refused and nobody is dropped.
struct MakeRoomCase {
    const char* name;
    const char* to; // "probe" reads; "second" is itself stalled
    // What must go for the frame to fit: these shares of what the two stalled clients
    // hold, plus some bytes.
    double firstShare, secondShare;
    size_t extra;
    bool firstDropped, secondDropped, admitted;
};

class MakeRoom : public LinkQueueLimits, public ::testing::WithParamInterface<MakeRoomCase> {};

TEST_P(MakeRoom, StalledClientsAreDroppedOnlyWhenThatMakesTheFrameFit) {
    const MakeRoomCase& c = GetParam();
    setQueueLimits(withoutDrops(100 * kMB, defaults.total));
    auto first = nonReader("first");
    auto second = nonReader("second");
    ASSERT_TRUE(first && second);
    // "first" fills up before "second", so it has stalled longer.
    for (const char* id : {"first", "second"}) {
        for (int i = 0; i < 12; ++i)
            ASSERT_TRUE(WebsocketSvrManager::sendMsg(id, note("test", id, kMB))) << id;
        std::shared_ptr<QueueAccount> account = accountOf(id);
        ASSERT_TRUE(account);
        ASSERT_TRUE(pollUntil([&] { return account->stalledForMs() >= 300; }, 10000)) << id;
    }
    setQueueLimits({100 * kMB, defaults.total, 200});
    const size_t firstHeld = accountOf("first")->held();
    const size_t secondHeld = accountOf("second")->held();
    ASSERT_GT(firstHeld, kMB);
    ASSERT_GT(secondHeld, kMB);

    const std::string frame = note("test", c.to, kMB);
    const size_t excess =
        size_t(c.firstShare * double(firstHeld) + c.secondShare * double(secondHeld)) + c.extra;
    const size_t total = heldByLiveConnections() + queuedMessageCost(frame.size()) - excess;
    setQueueLimits({100 * kMB, total, 200});
    EXPECT_EQ(WebsocketSvrManager::sendMsg(c.to, frame), c.admitted);
    EXPECT_EQ(logged("send queue full, close connect:first"), c.firstDropped);
    EXPECT_EQ(logged("send queue full, close connect:second"), c.secondDropped);
    if (c.admitted && std::string(c.to) == "probe") {
        EXPECT_EQ(probe->receive(5000), frame);
    }
}

INSTANTIATE_TEST_SUITE_P(
    Holdings, MakeRoom,
    ::testing::Values(
        MakeRoomCase{"AllStalledTogetherTooLittle", "probe", 1, 1, kMB, false, false, false},
        MakeRoomCase{"TheLongestStalledAlone", "probe", 0.5, 0, 0, true, false, true},
        MakeRoomCase{"BothNeeded", "probe", 1, 0.5, 0, true, true, true},
        MakeRoomCase{"ItsOwnClientDoesNotCount", "second", 1, 0.5, 0, false, false, false}),
    [](const ::testing::TestParamInfo<MakeRoomCase>& info) { return info.param.name; });

// While relayed messages fill the total and no client can be dropped to make room, the
// plug-in's own replies still reach their clients: the -999 reply to a message that was
// refused, the answer to a request, the notice that the plug-in closes.
struct ReplyCase {
    const char* name;
    const char* sent; // by the probe, or by the plug-in to the probe
    bool byPlugIn;
    const char* replyStart; // what the probe gets begins so
};

class RepliesWhileTheTotalIsFull : public LinkQueueLimits,
                                   public ::testing::WithParamInterface<ReplyCase> {
  protected:
    void SetUp() override {
        LinkQueueLimits::SetUp();
        HostState::instance()->started = true;
    }
    void TearDown() override {
        HostState::instance()->started = false;
        LinkQueueLimits::TearDown();
    }
};

TEST_P(RepliesWhileTheTotalIsFull, ReachTheirClient) {
    const ReplyCase& c = GetParam();
    setQueueLimits(withoutDrops(40 * kMB, 8 * kMB));
    auto full = nonReader("full");
    ASSERT_TRUE(full);
    ASSERT_LT(sendUntilRefused("full", note("test", "full", 256 * 1000), 100), 100);
    // Once its socket takes no more, the rest of the room goes, down to the last notes.
    std::shared_ptr<QueueAccount> account = accountOf("full");
    ASSERT_TRUE(account);
    ASSERT_TRUE(pollUntil([&] { return account->stalledForMs() >= 300; }, 10000));
    for (size_t bytes : {size_t(256 * 1000), size_t(1000), size_t(0)})
        ASSERT_LT(sendUntilRefused("full", note("test", "full", bytes), 10000), 10000);
    // Full: not even a small note to the probe, which reads, goes out now.
    ASSERT_FALSE(WebsocketSvrManager::sendMsg("probe", note("test", "probe")));
    if (c.byPlugIn)
        EXPECT_TRUE(WebsocketSvrManager::sendMsg("probe", c.sent));
    else
        probe->send(c.sent);
    std::optional<std::string> reply = probe->receive(5000);
    ASSERT_TRUE(reply);
    EXPECT_EQ(reply->rfind(c.replyStart, 0), 0u) << *reply;
    EXPECT_TRUE(probe->receivesNothing(300));
    EXPECT_FALSE(logged("send queue full"));
}

INSTANTIATE_TEST_SUITE_P(
    Replies, RepliesWhileTheTotalIsFull,
    ::testing::Values(
        ReplyCase{
            "RefusedNoteBounces", R"({"action_type":"note","from":"probe","to":"full"})", false,
            R"({"action_type":"return","data":{"code":-999,"msg":"not send msg to service"},"from":"ps_native","to":"probe"})"},
        ReplyCase{"RequestIsAnswered",
                  R"({"action_type":"get_ps_version","from":"probe","to":"ps_native"})", false,
                  R"({"action_type":"return","data":{"code":1,)"},
        ReplyCase{"ClosingNoticeArrives",
                  R"({"action_type":"ps_close","from":"kavelo_main","to":"ps_native"})", true,
                  R"({"action_type":"ps_close","from":"kavelo_main","to":"ps_native"})"}),
    [](const ::testing::TestParamInfo<ReplyCase>& info) { return info.param.name; });

// A reader holds most of the total, kept topped up as fast as it reads, when a frame for
// a reader that keeps up needs room. A reader slower than the slow pace is dropped for
// it; one that takes 1 MB/s or more is kept, and every note admitted for it reaches it.
struct HolderCase {
    const char* name;
    size_t bytesPerSecond;
    bool dropped;
};

class AReaderHoldingTheTotal : public LinkQueueLimits,
                               public ::testing::WithParamInterface<HolderCase> {};

TEST_P(AReaderHoldingTheTotal, IsDroppedForAReaderThatKeepsUpOnlyWhenItIsSlow) {
    const HolderCase& c = GetParam();
    const size_t total = 6 * kMB;
    const size_t noteBytes = 128 * 1000;
    QueueLimits limits = withoutDrops(100 * kMB, total); // none stalls: only pace counts
    limits.slowWindowMs = 2000;
    setQueueLimits(limits);
    PacedWsReader holder("/?id=holder", c.bytesPerSecond);
    ASSERT_TRUE(holder.opened());
    auto keeper = connectLink("?id=keeper");
    ASSERT_TRUE(keeper);
    ASSERT_TRUE(pollUntil([&] { return logged("add new connect: holder"); }, 3000));
    ASSERT_TRUE(pollUntil([&] { return logged("add new connect: keeper"); }, 3000));
    std::shared_ptr<QueueAccount> account = accountOf("holder");
    ASSERT_TRUE(account);

    std::vector<int> admitted, arrived;
    int next = 0;
    // Tops the holder up to a megabyte below the total, and takes what it has read.
    auto holdTheTotal = [&] {
        while (
            account->held() + 2 * queuedMessageCost(noteBytes) < total - kMB &&
            WebsocketSvrManager::sendMsg("holder", numberedNote("test", "holder", next, noteBytes)))
            admitted.push_back(next++);
        while (std::optional<std::string> got = holder.receive(0))
            arrived.push_back(noteNumber(*got));
    };
    // Three windows of it: the pace is measured over the last one.
    for (DWORD start = GetTickCount(); GetTickCount() - start < 3 * DWORD(limits.slowWindowMs);) {
        holdTheTotal();
        Sleep(10);
    }
    if (c.dropped) {
        ASSERT_TRUE(pollUntil(
            [&] {
                holdTheTotal();
                return account->holdsOthersOut();
            },
            10000));
    } else {
        EXPECT_FALSE(account->holdsOthersOut());
    }
    holdTheTotal();
    ASSERT_GT(heldByLiveConnections() + 2 * kMB, total);
    const std::string forKeeper = note("test", "keeper", 2 * kMB);
    const bool sent = WebsocketSvrManager::sendMsg("keeper", forKeeper);
    if (c.dropped) {
        EXPECT_TRUE(sent);
        EXPECT_TRUE(keeper->receive(10000) == forKeeper); // not printed: megabytes
        EXPECT_TRUE(logged("send queue full, close connect:holder"));
        EXPECT_TRUE(pollUntil([&] { return logged("erase key:holder"); }, 3000));
        return;
    }
    // Kept: nothing admitted for it is lost.
    for (int round = 0; round < 3000 && arrived.size() < admitted.size() && !holder.closed();
         ++round) {
        if (std::optional<std::string> got = holder.receive(10))
            arrived.push_back(noteNumber(*got));
    }
    EXPECT_EQ(arrived, admitted);
    EXPECT_FALSE(logged("close connect:holder"));
    EXPECT_FALSE(holder.closed());
    if (sent) {
        EXPECT_TRUE(keeper->receive(10000) == forKeeper);
    }
}

INSTANTIATE_TEST_SUITE_P(Paces, AReaderHoldingTheTotal,
                         ::testing::Values(HolderCase{"At50KBps", 50 * 1000, true},
                                           HolderCase{"At1MBps", kMB, false},
                                           HolderCase{"At8MBps", 8 * kMB, false}),
                         [](const ::testing::TestParamInfo<HolderCase>& info) {
                             return info.param.name;
                         });

// The numbers of the numbered notes among the whole text frames in `bytes`, what a raw
// peer reads from its socket after the start of the handshake's response; a frame cut
// short at the end is left out.
std::vector<int> numbersInFrames(const std::string& bytes) {
    std::vector<int> numbers;
    size_t at = bytes.find("\r\n\r\n");
    at = at == std::string::npos ? 0 : at + 4;
    while (bytes.size() - at >= 2) {
        size_t length = static_cast<unsigned char>(bytes[at + 1]) & 0x7F;
        size_t header = 2;
        if (length >= 126) {
            const size_t extended = length == 126 ? 2 : 8;
            if (bytes.size() - at < 2 + extended)
                break;
            length = 0;
            for (size_t i = 0; i < extended; ++i)
                length = length << 8 | static_cast<unsigned char>(bytes[at + 2 + i]);
            header += extended;
        }
        if (bytes.size() - at - header < length)
            break;
        if ((bytes[at] & 0x0F) == 0x1)
            numbers.push_back(noteNumber(bytes.substr(at + header, length)));
        at += header + length;
    }
    return numbers;
}

struct DroppedReaderCase {
    const char* name;
    bool forRoom; // dropped to make room for another client's frame; else past its own limit
    int notes;    // more than the limit and the socket's own buffers take
    size_t dataBytes;
    size_t perConnection;
    // The sender's reply room: when it is smaller than the replies, they wait for it.
    size_t repliesPerConnection;
};

class DroppedReader : public LinkQueueLimits,
                      public ::testing::WithParamInterface<DroppedReaderCase> {};

// A client that does not read has notes of a sender queued until the limit, and is then
// dropped: each note reaches it whole or comes back to its sender as -999, once; none is
// lost, and the sender, which reads, is never dropped, also when its -999 replies are
// many more than its reply room takes at once. (The sender's notes past the limit before
// the drop are refused at once, and come back the same way.)
TEST_P(DroppedReader, EachNoteQueuedForItIsBouncedToItsSenderOnce) {
    const DroppedReaderCase& c = GetParam();
    QueueLimits limits = c.forRoom ? withoutDrops(5 * c.perConnection, c.perConnection)
                                   : withoutDrops(c.perConnection, defaults.total);
    limits.repliesPerConnection = c.repliesPerConnection;
    setQueueLimits(limits);
    auto reader = nonReader("reader");
    auto other = nonReader("other");
    auto sender = connectLink("?id=sender");
    ASSERT_TRUE(reader && other && sender);
    const int kNotes = c.notes;
    for (int n = 0; n < kNotes; ++n)
        sender->send(numberedNote("sender", "reader", n, c.dataBytes));
    std::set<int> bounced;
    auto collectBounces = [&](int timeoutMs) {
        while (std::optional<std::string> reply = sender->receive(timeoutMs)) {
            const int n = bouncedNumber(*reply);
            EXPECT_GE(n, 0) << reply->substr(0, 200);
            EXPECT_TRUE(bounced.insert(n).second) << n << " bounced twice";
        }
    };
    // Past the limit, the sender's notes are refused: wait until the last one is.
    ASSERT_TRUE(pollUntil(
        [&] {
            collectBounces(0);
            return bounced.count(kNotes - 1) > 0;
        },
        10000));
    const size_t refused = bounced.size();
    ASSERT_GT(refused, 0u);
    ASSERT_LT(refused, size_t(kNotes));

    limits.stallMs = 200;
    setQueueLimits(limits);
    ASSERT_TRUE(holdsOthersOut("reader"));
    auto droppedReader = [&](int timeoutMs) {
        return pollUntil([&] { return logged("send queue full, close connect:reader"); },
                         timeoutMs);
    };
    int more = 0; // notes sent to it after it stalled
    if (c.forRoom) {
        sender->send(numberedNote("sender", "other", kNotes, limits.total / 2));
    } else {
        // Its socket's buffers may have taken a little more meanwhile, leaving room for a
        // note or two: past its limit it goes.
        while (more < 50 && !droppedReader(more == 0 ? 0 : 200))
            sender->send(numberedNote("sender", "reader", kNotes + more++, c.dataBytes));
    }
    ASSERT_TRUE(droppedReader(5000));
    std::string received;
    ASSERT_TRUE(reader->readUntilClosed(5000, &received));
    const std::vector<int> arrived = numbersInFrames(received);
    // The note that made room is queued for "other"; those past the limit bounce.
    const size_t notes = kNotes + more;
    EXPECT_TRUE(pollUntil(
        [&] {
            collectBounces(0);
            return arrived.size() + bounced.size() >= notes;
        },
        5000));
    std::multiset<int> accounted(arrived.begin(), arrived.end());
    accounted.insert(bounced.begin(), bounced.end());
    for (int n = 0; n < int(notes); ++n)
        EXPECT_EQ(accounted.count(n), 1u) << "note " << n;
    EXPECT_GT(bounced.size(), refused); // some were still queued when it was dropped
    EXPECT_FALSE(logged("close connect:sender"));
    EXPECT_TRUE(probeRoundTrip());
}

INSTANTIATE_TEST_SUITE_P(
    Drops, DroppedReader,
    ::testing::Values(DroppedReaderCase{"PastItsOwnLimit", false, 40, kMB / 2, 8 * kMB, 8 * kMB},
                      DroppedReaderCase{"ToMakeRoom", true, 40, kMB / 2, 8 * kMB, 8 * kMB},
                      DroppedReaderCase{"ManyPastTheReplyRoom", false, 3000, 8000, kMB / 2, 4000}),
    [](const ::testing::TestParamInfo<DroppedReaderCase>& info) { return info.param.name; });

// A sender that does not read its -999 replies: those its reply room does not take wait,
// counted for it, and meet its own limit like any frame. Refused while it has not stalled;
// once it has, it is dropped, and what its waiting replies held is freed with it.
TEST_F(LinkQueueLimits, ASenderThatStopsReadingIsDroppedWithItsWaitingBounces) {
    QueueLimits limits = withoutDrops(2 * kMB, defaults.total);
    limits.repliesPerConnection = 200 * 1000;
    setQueueLimits(limits);
    PacedWsReader sender("/?id=sender", 0);
    ASSERT_TRUE(sender.opened());
    ASSERT_TRUE(pollUntil([&] { return logged("add new connect: sender"); }, 3000));
    // Each reply echoes its note's 70 KB key: the socket's buffers take some, the room two,
    // and 2 MB of them wait.
    const std::string key(70 * 1000, 'k');
    auto keyedNote = [&](int n) {
        return R"({"action_type":"note","from":"sender","k":")" + key + R"(","n":)" +
               std::to_string(n) + R"(,"to":"nobody"})";
    };
    int sent = 0;
    for (; sent < 400 && !logged("close connect:sender"); ++sent)
        ASSERT_TRUE(sender.send(keyedNote(sent)));
    std::shared_ptr<QueueAccount> account = accountOf("sender");
    ASSERT_TRUE(account);
    ASSERT_TRUE(pollUntil([&] { return account->bouncesWaiting() > kMB; }, 10000));
    EXPECT_FALSE(logged("close connect:sender"));
    EXPECT_LE(account->held(Pool::relayed), limits.perConnection);

    limits.stallMs = 200;
    setQueueLimits(limits);
    ASSERT_TRUE(holdsOthersOut("sender"));
    // Its notes still being read drop it too, and this one then finds it gone.
    sender.send(keyedNote(sent));
    EXPECT_TRUE(pollUntil([&] { return logged("send queue full, close connect:sender"); }, 5000));
    EXPECT_TRUE(pollUntil(
        [&] {
            return QueueAccount::totalHeld(Pool::relayed) == 0 &&
                   QueueAccount::totalHeld(Pool::replies) == 0;
        },
        5000))
        << QueueAccount::totalHeld(Pool::relayed) << " " << QueueAccount::totalHeld(Pool::replies);
    EXPECT_TRUE(probeRoundTrip());
}

} // namespace
