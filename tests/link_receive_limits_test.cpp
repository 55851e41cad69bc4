// What messages still arriving hold, for all connections together: a message's room is
// taken when its first frame announces it, and a connection whose message does not fit
// is not read until there is room. Connections that hold the others out (their message
// stalled, or arriving too slowly) are dropped when the room is needed; those that send
// at a good pace are all read, in turn; a sender alone is never dropped, however slow.
// Small messages are always read, so other clients are answered meanwhile.
#include <gtest/gtest.h>

#include <windows.h>

#include <atomic>
#include <functional>
#include <memory>
#include <thread>
#include <vector>

#include "companion_link/accounts/QueueAccount.h"
#include "companion_link/accounts/AccountRegistry.h"
#include "companion_link/transport/LinkGlobals.h"
#include "companion_link/transport/WebsocketSvrManager.h"
#include "controller/HostState.h"
#include "tests/support/CaptureStdout.h"
#include "tests/support/LinkServerFixture.h"
#include "tests/support/PollUntil.h"
#include "tests/support/RawWsPeer.h"

namespace {

using testsupport::connectLink;
using testsupport::pollUntil;
using testsupport::RawWsPeer;
using testsupport::WsTestClient;

constexpr size_t kMB = 1000 * 1000;
constexpr size_t kTotal = 8 * kMB;
constexpr size_t kMessageBytes = 3 * kMB;

// A note from `from` to the probe, `size` bytes long.
std::string noteToProbe(const std::string& from, size_t size) {
    const std::string head = R"({"action_type":"note","data":")";
    const std::string tail = R"(","from":")" + from + R"(","to":"probe"})";
    return head + std::string(size - head.size() - tail.size(), 'a') + tail;
}

// A client that sends one note to the probe, of kMessageBytes, from a thread of its own:
// at once (0 bytes a second) or at a pace; all of it, or all but its last byte, which it
// then holds back. Told to send pongs after it, it sends the note whole as the first frame
// of a message whose next frame never comes, and then only pongs (which the server reads
// and answers with nothing).
class NoteSender {
  public:
    NoteSender(const std::string& id, size_t bytesPerSecond, bool sendsAll, bool pongsAfter)
        : peer_("/?id=" + id), note_(noteToProbe(id, kMessageBytes)),
          bytesPerSecond_(bytesPerSecond), sendsAll_(sendsAll), pongsAfter_(pongsAfter) {}
    ~NoteSender() {
        stop_ = true;
        if (thread_.joinable())
            thread_.join();
    }
    bool opened() const { return peer_.opened(); }
    const std::string& note() const { return note_; }
    void start() {
        thread_ = std::thread([this] { run(); });
    }

  private:
    void run() {
        if (!peer_.sendFrameHeader(0x1, note_.size(), !pongsAfter_))
            return;
        const size_t length = note_.size() - (sendsAll_ || pongsAfter_ ? 0 : 1);
        const DWORD started = GetTickCount();
        for (size_t sent = 0; sent < length && !stop_;) {
            size_t allowed = bytesPerSecond_ == 0
                                 ? length
                                 : std::min(length, size_t(double(GetTickCount() - started) / 1000 *
                                                           double(bytesPerSecond_)));
            if (allowed <= sent) {
                Sleep(5);
                continue;
            }
            sent += peer_.sendWhatFits(note_.data() + sent, std::min<size_t>(allowed - sent, 65536),
                                       50);
        }
        // 100 pongs of 125 bytes every 20 ms: 655,000 bytes a second, above the slow pace.
        std::string pongs;
        for (int i = 0; i < 100; ++i)
            pongs += std::string("\x8a\xfd\0\0\0\0", 6) + std::string(125, 'p');
        for (size_t sent = 0; pongsAfter_ && !stop_; Sleep(20)) {
            sent += peer_.sendWhatFits(pongs.data() + sent % pongs.size(),
                                       pongs.size() - sent % pongs.size(), 50);
        }
    }

    RawWsPeer peer_;
    std::string note_;
    size_t bytesPerSecond_;
    bool sendsAll_;
    bool pongsAfter_;
    std::atomic<bool> stop_{false};
    std::thread thread_;
};

class LinkReceiveLimits : public testsupport::LinkServerTest {
  protected:
    void SetUp() override {
        LinkServerTest::SetUp();
        defaults = queueLimits();
        QueueLimits limits = defaults;
        limits.receivingTotal = kTotal;
        limits.stallMs = 500;
        limits.slowWindowMs = 2000;
        setQueueLimits(limits);
        ASSERT_TRUE(probe = connectLink("?id=probe"));
    }
    void TearDown() override {
        LinkServerTest::TearDown();
        setQueueLimits(defaults);
    }
    bool logged(const std::string& text) { return log.text().find(text) != std::string::npos; }
    // A small round trip of the probe, which reads what it is sent.
    bool probeRoundTrip() {
        const std::string roundTrip = R"({"action_type":"note","from":"probe","to":"probe"})";
        probe->send(roundTrip);
        return probe->receive(5000) == roundTrip;
    }

    testsupport::CaptureLogLineStarts log;
    QueueLimits defaults{};
    std::unique_ptr<WsTestClient> probe;
};

struct SendersCase {
    const char* name;
    int senders;
    size_t bytesPerSecond; // 0: all at once
    bool sendsAll;
    bool otherNeedsRoom; // another client sends a message as large meanwhile
    bool dropped;
    bool pongsAfter = false; // the senders send pongs without end after what they send
};

class MessagesBeingReceived : public LinkReceiveLimits,
                              public ::testing::WithParamInterface<SendersCase> {};

TEST_P(MessagesBeingReceived, StayWithinTheTotalAndOnlyThoseHoldingTheOthersOutAreDropped) {
    const SendersCase& c = GetParam();
    std::vector<std::unique_ptr<NoteSender>> senders;
    for (int i = 0; i < c.senders; ++i) {
        std::string id = "sender" + std::to_string(i);
        senders.push_back(
            std::make_unique<NoteSender>(id, c.bytesPerSecond, c.sendsAll, c.pongsAfter));
        ASSERT_TRUE(senders.back()->opened()) << id;
        ASSERT_TRUE(pollUntil([&] { return logged("add new connect: " + id); }, 3000)) << id;
    }
    auto other = connectLink("?id=other");
    ASSERT_TRUE(other);
    for (auto& sender : senders)
        sender->start();

    const std::string otherNote = noteToProbe("other", kMessageBytes);
    // What is to reach the probe, besides its own round trips.
    std::vector<std::string> expected;
    for (auto& sender : senders)
        if (c.sendsAll)
            expected.push_back(sender->note());
    if (c.otherNeedsRoom)
        expected.push_back(otherNote);
    std::vector<std::string> arrived;
    size_t mostHeld = 0;
    const std::string roundTrip = R"({"action_type":"note","from":"probe","to":"probe"})";
    for (int round = 0; round < 300 && arrived.size() < expected.size(); ++round) {
        if (round == 10 && c.otherNeedsRoom)
            other->send(otherNote);
        // The probe's small notes are read whatever the others hold.
        probe->send(roundTrip);
        for (;;) {
            std::optional<std::string> got = probe->receive(5000);
            ASSERT_TRUE(got) << "round " << round;
            if (*got == roundTrip)
                break;
            arrived.push_back(std::move(*got));
        }
        mostHeld = std::max(mostHeld, heldByLiveConnections(Pool::receiving));
        Sleep(100);
    }
    EXPECT_EQ(arrived.size(), expected.size());
    for (const std::string& note : expected)
        EXPECT_NE(std::find(arrived.begin(), arrived.end(), note), arrived.end())
            << note.substr(note.size() - 40);
    // Besides the total, a connection holds at most a small message, or what one read
    // brought while it waits.
    EXPECT_LE(mostHeld, kTotal + size_t(c.senders + 2) * queueLimits().alwaysReceived);
    EXPECT_EQ(logged("receive full, close connect:sender"), c.dropped);
    EXPECT_FALSE(logged("close connect:other"));
    EXPECT_FALSE(logged("close connect:probe"));
}

INSTANTIATE_TEST_SUITE_P(
    Paces, MessagesBeingReceived,
    ::testing::Values(SendersCase{"StalledSendersMakeRoom", 4, 0, false, true, true},
                      SendersCase{"SlowSendersMakeRoom", 4, 100 * 1000, false, true, true},
                      // Control frames are no progress of the message being received.
                      SendersCase{"StalledSendersSendingPongsMakeRoom", 4, 0, false, true, true,
                                  true},
                      SendersCase{"SteadySendersAreAllReadInTurn", 4, 2 * kMB, true, true, false},
                      SendersCase{"ASlowSenderAloneIsKept", 1, 300 * 1000, true, false, false}),
    [](const ::testing::TestParamInfo<SendersCase>& info) { return info.param.name; });

// Many connections that each hold all but the last byte of a small message: every message
// counts, so what they hold stays within the total and its allowance, whatever their
// number (a connection waiting for room holds at most what one read brought). Once they
// stall they are dropped, many at once, for those waiting, for a newcomer and for another
// client's large message, and every one dropped ends; the probe is answered meanwhile.
TEST_F(LinkReceiveLimits, ManySmallHoldersStayWithinTheTotalAndGiveWayOnceStalled) {
    constexpr size_t kSmallTotal = kMB;
    constexpr size_t kAllowance = 256 * 1024;
    constexpr size_t kHeld = 64 * 1024; // as large as a small message may be
    constexpr int kHolders = 48;        // together twice what the total and its allowance take
    QueueLimits limits = queueLimits();
    limits.receivingTotal = kSmallTotal;
    limits.receivingAllowance = kAllowance;
    setQueueLimits(limits);
    constexpr size_t kOneRead = LinkConfig::connection_read_buffer_size;
    auto held = [] { return heldByLiveConnections(Pool::receiving); };

    std::vector<std::unique_ptr<RawWsPeer>> holders;
    for (int i = 0; i < kHolders; ++i) {
        std::string id = "holder" + std::to_string(i);
        holders.push_back(std::make_unique<RawWsPeer>("/?id=" + id));
        ASSERT_TRUE(holders.back()->opened()) << id;
    }
    ASSERT_TRUE(pollUntil(
        [&] { return logged("add new connect: holder" + std::to_string(kHolders - 1)); }, 3000));
    const std::string payload = noteToProbe("holder", kHeld).substr(0, kHeld - 1);
    size_t mostHeld = 0;
    for (auto& holder : holders) {
        ASSERT_TRUE(holder->sendFrameHeader(0x1, kHeld));
        ASSERT_TRUE(holder->sendRaw(payload));
        mostHeld = std::max(mostHeld, held());
    }
    // Until they have stalled and those that waited have taken their places.
    ASSERT_TRUE(pollUntil(
        [&] {
            mostHeld = std::max(mostHeld, held());
            return logged("receive full, close connect:holder");
        },
        5000))
        << held() << " held, " << QueueAccount::totalHeld(Pool::receiving) << " counted";
    EXPECT_TRUE(probeRoundTrip());
    EXPECT_LE(mostHeld, kSmallTotal + kAllowance + kHolders * kOneRead);
    // Those waiting take the places of the stalled ones, more than a turn of the loop ends
    // (16): every one dropped ends.
    auto droppedHolders = [&] {
        std::vector<int> dropped;
        for (int i = 0; i < kHolders; ++i) {
            if (logged("receive full, close connect:holder" + std::to_string(i) + "\n"))
                dropped.push_back(i);
        }
        return dropped;
    };
    EXPECT_TRUE(pollUntil([&] { return droppedHolders().size() > 16; }, 10000));
    for (int i : droppedHolders())
        EXPECT_TRUE(holders[i]->readUntilClosed(5000)) << i;

    // A newcomer's small message and another client's large one are read whole.
    RawWsPeer late("/?id=late");
    ASSERT_TRUE(late.opened());
    const std::string lateNote = noteToProbe("late", kHeld);
    ASSERT_TRUE(late.sendFrameHeader(0x1, lateNote.size()));
    ASSERT_TRUE(late.sendRaw(lateNote));
    EXPECT_EQ(probe->receive(5000), lateNote);
    auto other = connectLink("?id=other");
    ASSERT_TRUE(other);
    const std::string otherNote = noteToProbe("other", 3 * kSmallTotal / 4);
    other->send(otherNote);
    std::optional<std::string> got = probe->receive(5000);
    EXPECT_TRUE(got && *got == otherNote); // not printed: hundreds of KB
    EXPECT_TRUE(probeRoundTrip());
    // No one waits any more: all that is held is within the total and its allowance.
    EXPECT_LE(held(), kSmallTotal + kAllowance);
    EXPECT_FALSE(logged("close connect:late"));
    EXPECT_FALSE(logged("close connect:other"));
    EXPECT_FALSE(logged("close connect:probe"));
}

// The protocol's draft before the standard has no size limit on a message: a handshake
// without a version is refused with the version the server speaks, whether it is of that
// draft (with the 8 bytes that follow its headers) or a standard one that left the version
// out (which the library alone would answer 500, waiting for those bytes).
TEST_F(LinkReceiveLimits, AHandshakeWithoutAVersionIsRefusedWithTheVersionToUse) {
    const struct {
        const char* name;
        std::string request;
    } cases[] = {
        {"pre-standard draft",
         "GET /?id=old HTTP/1.1\r\nHost: 127.0.0.1:6701\r\nUpgrade: WebSocket\r\n"
         "Connection: Upgrade\r\nSec-WebSocket-Key1: 4 @1  46546xW%0l 1 5\r\n"
         "Sec-WebSocket-Key2: 12998 5 Y3 1  .P00\r\n\r\n^n:ds[4U"},
        {"standard without its version",
         "GET /?id=old HTTP/1.1\r\nHost: 127.0.0.1:6701\r\nUpgrade: websocket\r\n"
         "Connection: Upgrade\r\nSec-WebSocket-Key: dGhlIHNhbXBsZSBub25jZQ==\r\n\r\n"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        std::string response = testsupport::exchangeWithLink(c.request, 3000);
        EXPECT_EQ(response.rfind("HTTP/1.1 426 Upgrade Required\r\n", 0), 0u) << response;
        EXPECT_NE(response.find("\r\nSec-WebSocket-Version: 13\r\n"), std::string::npos)
            << response;
    }
    EXPECT_FALSE(logged("add new connect: old"));
}

} // namespace
