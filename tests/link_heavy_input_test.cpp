// Heavy and odd input from real clients over loopback: a client that never reads, binary
// frames, the largest message, control bytes in what the link logs, and a listed request
// addressed to another client.
#include <gtest/gtest.h>

#include <windows.h>

#include <nlohmann/json.hpp>

#include "companion_link/accounts/QueueAccount.h"
#include "companion_link/transport/WebsocketSvrManager.h"
#include "controller/HostState.h"
#include "tests/support/CaptureStdout.h"
#include "tests/support/LinkServerFixture.h"
#include "tests/support/ProcessMemory.h"
#include "tests/support/RawWsPeer.h"

namespace {

using testsupport::committedBytes;
using testsupport::connectLink;
using testsupport::WsTestClient;

constexpr size_t kLargestMessage = 32 * 1000 * 1000;

std::string note(const std::string& from, const std::string& to, const std::string& data = "0") {
    return R"({"action_type":"note","data":)" + data + R"(,"from":")" + from + R"(","to":")" + to +
           R"("})";
}

std::string bounce(const std::string& sender) {
    return R"({"action_type":"return","data":{"code":-999,"msg":"not send msg to service"},)"
           R"("from":"ps_native","to":")" +
           sender + R"("})";
}

// A note to `to` of exactly `size` bytes.
std::string noteOfSize(const std::string& from, const std::string& to, size_t size) {
    std::string frame = note(from, to, "\"\"");
    return note(from, to, "\"" + std::string(size - frame.size(), 'a') + "\"");
}

// Waits, a bounded number of times, for `text` to show in the captured log.
bool logShows(testsupport::CaptureLogLineStarts& log, const std::string& text, int timeoutMs) {
    for (int waited = 0; waited <= timeoutMs; waited += 50) {
        if (log.text().find(text) != std::string::npos)
            return true;
        Sleep(50);
    }
    return false;
}

class LinkHeavyInput : public testsupport::LinkServerTest {
  protected:
    void SetUp() override {
        LinkServerTest::SetUp();
        HostState::instance()->started = true;
        defaults = queueLimits();
    }
    void TearDown() override {
        HostState::instance()->started = false;
        LinkServerTest::TearDown();
        setQueueLimits(defaults);
    }
    // The client knows the server has registered it once a note to itself comes back.
    std::unique_ptr<WsTestClient> registered(const std::string& id) {
        auto client = connectLink("?id=" + id);
        if (client) {
            client->send(note(id, id));
            if (client->receive() != note(id, id))
                return nullptr;
        }
        return client;
    }
    testsupport::CaptureLogLineStarts log;
    QueueLimits defaults{};
};

TEST_F(LinkHeavyInput, AClientThatNeverReadsIsClosedAndMemoryStaysBounded) {
    setQueueLimits({defaults.perConnection, defaults.total, 500});
    auto sender = registered("sender");
    auto other = registered("other");
    ASSERT_TRUE(sender && other);
    testsupport::RawWsPeer slow("/?id=slow");
    ASSERT_TRUE(slow.opened());
    ASSERT_TRUE(logShows(log, "add new connect: slow", 2000));
    const std::string megabyte = noteOfSize("sender", "slow", 1000 * 1000);
    const size_t baseline = committedBytes();
    size_t highest = 0;
    int bounced = 0;
    // Far more than the limit: without one the process would grow by all of it. Past the
    // limit each message bounces until the client counts as stalled; then it is dropped.
    for (int i = 0; i < 1000 && !logShows(log, "send queue full, close connect:slow", 0); ++i) {
        sender->send(megabyte);
        // The echo shows the relay before it was handled (one connection keeps its order).
        sender->send(note("sender", "sender"));
        for (;;) {
            std::optional<std::string> frame = sender->receive(10000);
            ASSERT_TRUE(frame) << i;
            if (*frame == note("sender", "sender"))
                break;
            EXPECT_EQ(*frame, bounce("sender")) << i;
            ++bounced;
        }
        // Another client keeps its round trip meanwhile.
        other->send(note("other", "other", std::to_string(i)));
        ASSERT_EQ(other->receive(5000), note("other", "other", std::to_string(i))) << i;
        size_t now = committedBytes();
        highest = std::max(highest, now > baseline ? now - baseline : 0);
    }
    EXPECT_GE(bounced, 1);
    EXPECT_LT(highest, queueLimits().perConnection + 48 * 1000 * 1000) << "grew by " << highest;
    ASSERT_TRUE(logShows(log, "send queue full, close connect:slow", 0));
    // Dropped at once, although it never reads: then the id is gone, and a message to it
    // bounces.
    EXPECT_TRUE(logShows(log, "erase key:slow", 10000));
    sender->send(megabyte);
    EXPECT_EQ(sender->receive(5000), bounce("sender"));
}

TEST_F(LinkHeavyInput, ABinaryFrameIsReadAsText) {
    auto sender = registered("sender");
    auto peer = registered("peer");
    ASSERT_TRUE(sender && peer);
    std::string text = note("sender", "peer", R"("bytes")");
    sender->sendBinary(text);
    EXPECT_EQ(peer->receive(), text);
    sender->sendBinary(R"({"action_type":"get_ps_version","from":"sender","to":"ps_native"})");
    std::optional<std::string> reply = sender->receive(3000);
    ASSERT_TRUE(reply);
    EXPECT_EQ(reply->rfind(R"({"action_type":"return","data":{"code":1,)", 0), 0u) << *reply;
}

TEST_F(LinkHeavyInput, TextThatIsNotUtf8ClosesATextFrameAndIsDroppedFromABinaryOne) {
    auto sender = registered("sender");
    ASSERT_TRUE(sender);
    const std::string invalid = R"({"action_type":"note","data":")"
                                "\xff"
                                R"(","from":"raw","to":"sender"})";
    testsupport::RawWsPeer binary("/?id=raw");
    ASSERT_TRUE(binary.opened());
    ASSERT_TRUE(binary.sendFrame(0x2, invalid));
    testsupport::RawWsPeer text("/?id=raw2");
    ASSERT_TRUE(text.opened());
    ASSERT_TRUE(text.sendFrame(0x1, invalid));
    std::string received;
    ASSERT_TRUE(text.readUntilClosed(5000, &received));
    // A close frame with the code 1007 (invalid payload data).
    EXPECT_NE(received.find("\x88"), std::string::npos);
    EXPECT_NE(received.find("\x03\xef"), std::string::npos);
    // The binary sender's connection is still open: a valid message from it goes through.
    ASSERT_TRUE(binary.sendFrame(0x2, note("raw", "sender")));
    EXPECT_EQ(sender->receive(), note("raw", "sender"));
}

// The JSON library would take a NUL byte for the end of the text and a client's WebSocket
// stack fails a connection on a text frame that is not UTF-8: a message with a NUL is not
// JSON, in text and binary frames alike, and nothing of it goes on. Nor is one headed by a
// byte order mark, which the library skips but a peer's parser refuses.
TEST_F(LinkHeavyInput, AMessageWithANulByteOrAByteOrderMarkIsDroppedAndItsAddresseeStaysConnected) {
    using namespace std::string_literals;
    auto victim = registered("victim");
    ASSERT_TRUE(victim);
    testsupport::RawWsPeer raw("/?id=raw");
    ASSERT_TRUE(raw.opened());
    const std::string valid = note("raw", "victim");
    struct Case {
        unsigned char opcode;
        std::string payload;
    } cases[] = {
        {0x2, valid + "\0\xff\xfe"s},
        {0x1, valid + "\0"s},
        {0x2, valid + "\0"s + valid},
        {0x2, R"({"action_type":"note","data":")" + "\0\xff"s + R"(","from":"raw","to":"victim"})"},
        {0x1, "\xEF\xBB\xBF" + valid},
        {0x2, "\xEF\xBB\xBF" + valid},
    };
    for (const Case& c : cases)
        ASSERT_TRUE(raw.sendFrame(c.opcode, c.payload));
    // One connection's messages are handled in order: the first to arrive is this one.
    ASSERT_TRUE(raw.sendFrame(0x1, valid));
    EXPECT_EQ(victim->receive(), valid);
    EXPECT_TRUE(victim->receivesNothing());
    EXPECT_TRUE(victim->isOpen());
    // Neither answered nor bounced: what the sender gets first is its next message.
    auto sender = registered("sender");
    ASSERT_TRUE(sender);
    sender->send("\xEF\xBB\xBF"
                 R"({"action_type":"get_ps_version","from":"sender","to":"ps_native"})");
    sender->send("\xEF\xBB\xBF" + note("sender", "absent"));
    sender->send(note("sender", "sender"));
    EXPECT_EQ(sender->receive(), note("sender", "sender"));
}

TEST_F(LinkHeavyInput, TheLargestMessageIsRelayedAndOneByteMoreClosesTheSender) {
    auto sender = registered("sender");
    auto peer = registered("peer");
    ASSERT_TRUE(sender && peer);
    std::string largest = noteOfSize("sender", "peer", kLargestMessage);
    sender->send(largest);
    std::optional<std::string> relayed = peer->receive(30000);
    ASSERT_TRUE(relayed);
    EXPECT_TRUE(*relayed == largest) << relayed->size();
    // One byte more is refused from the frame's header, before its payload is read, with
    // the close code 1009 (message too big). The server then closes the connection at
    // once, so a peer still sending the payload may meet a reset before it reads the close
    // frame; a peer that sent the header alone leaves nothing unread and always reads it.
    testsupport::RawWsPeer oversized("/?id=oversized");
    ASSERT_TRUE(oversized.opened());
    ASSERT_TRUE(oversized.sendFrameHeader(0x1, kLargestMessage + 1));
    std::string received;
    ASSERT_TRUE(oversized.readUntilClosed(30000, &received));
    size_t close = received.find('\x88');
    ASSERT_NE(close, std::string::npos);
    EXPECT_EQ(received.substr(close + 2, 2), "\x03\xf1");
    // Nothing of it was relayed: the peer's next message is the sender's next one.
    sender->send(note("sender", "peer", R"("after")"));
    EXPECT_EQ(peer->receive(), note("sender", "peer", R"("after")"));
}

const char* const kProbe =
    R"({"action_type":"get_ps_version","from":"sender","probe":1,"to":"ps_native"})";

// One number of two million digits, and what a double makes of it.
const std::string kLongNumber = "0." + std::string(2000000, '1');
const std::string kLongNumberRead = nlohmann::json(1.0 / 9.0).dump();

// A number costs time linear in its digits on every road (the C runtime's conversion took
// minutes for this one, and no other client's message moved meanwhile). What is relayed
// goes on as it came; what is answered or bounced carries the number as a double; a
// number past a double's range is dropped like text that is not JSON.
TEST_F(LinkHeavyInput, ALongNumberGoesEveryRoad) {
    auto sender = registered("sender");
    auto peer = registered("peer");
    ASSERT_TRUE(sender && peer);
    const std::string version = HostState::instance()->getHostVersion();
    const std::string tooLarge = "1" + std::string(2000000, '0');
    // A reply keeps the key "x", sorted last.
    auto withX = [](std::string frame) {
        frame.insert(frame.size() - 1, R"(,"x":)" + kLongNumberRead);
        return frame;
    };
    struct Case {
        const char* road;
        std::string message;
        WsTestClient* receiver;
        // What it gets: "" for the message itself; nothing when `receiver` is null.
        std::string frame;
    } cases[] = {
        {"relay", note("sender", "peer", kLongNumber), peer.get(), ""},
        {"answered",
         R"({"action_type":"get_ps_version","from":"sender","to":"ps_native","x":)" + kLongNumber +
             "}",
         sender.get(),
         withX(R"({"action_type":"return","data":{"code":1,"data":")" + version +
               R"(","msg":"success"},"from":"ps_native","to":"sender"})")},
        {"-999", R"({"action_type":"note","from":"sender","to":"absent","x":)" + kLongNumber + "}",
         sender.get(), withX(bounce("sender"))},
        {"relay, past a double", note("sender", "peer", tooLarge), nullptr, ""},
        {"answered, past a double",
         R"({"action_type":"get_ps_version","from":"sender","to":"ps_native","x":)" + tooLarge +
             "}",
         nullptr, ""},
        {"-999, past a double", note("sender", "absent", tooLarge), nullptr, ""},
    };
    for (const Case& c : cases) {
        sender->send(c.message);
        sender->send(kProbe);
        if (c.receiver) {
            std::optional<std::string> frame = c.receiver->receive(30000);
            ASSERT_TRUE(frame) << c.road;
            EXPECT_TRUE(*frame == (c.frame.empty() ? c.message : c.frame))
                << c.road << ": " << frame->substr(0, 300);
        }
        // A connection's messages are handled in order: the probe is answered next.
        std::optional<std::string> probe = sender->receive(30000);
        ASSERT_TRUE(probe) << c.road;
        EXPECT_NE(probe->find(R"("probe":1)"), std::string::npos) << c.road << ": " << *probe;
        EXPECT_TRUE(peer->receivesNothing(0)) << c.road;
    }
}

// A dense tree of arrays as large as a message may be takes a second to read on every
// road (relayed, answered, bounced with -999, or run as a tool): stopping lets go of it
// at once; and so it does of a long number. The first message's end shows by the answer
// to the request sent after it; the second is being read when the server stops.
TEST_F(LinkHeavyInput, StopEndsTheReadingOfALargeMessageOnEveryRoad) {
    const std::string group = std::string(500, '[') + std::string(500, ']');
    std::string tree = "[" + group;
    while (tree.size() + group.size() + 200 < kLargestMessage)
        tree += "," + group;
    tree += "]";
    struct Case {
        const char* road;
        std::string message;
    } cases[] = {
        {"relay", note("sender", "peer", tree)},
        {"answered", R"({"action_type":"get_ps_version","data":)" + tree +
                         R"(,"from":"sender","to":"ps_native"})"},
        {"-999", note("sender", "absent", tree)},
        {"run_tool", R"({"action_type":"run_tool","data":{"process":"p",)"
                     R"("windows_app_path":"C:\\absent\\tool.exe"},"extra":)" +
                         tree + R"(,"from":"sender","to":"tool_x"})"},
        {"relay, a long number", note("sender", "peer", kLongNumber)},
        {"answered, a long number", R"({"action_type":"get_ps_version","data":)" + kLongNumber +
                                        R"(,"from":"sender","to":"ps_native"})"},
        {"-999, a long number", note("sender", "absent", kLongNumber)},
    };
    for (const Case& c : cases) {
        if (!manager) {
            LinkServerTest::SetUp();
            HostState::instance()->started = true;
        }
        auto sender = registered("sender");
        auto peer = registered("peer");
        ASSERT_TRUE(sender && peer) << c.road;
        sender->send(c.message);
        sender->send(kProbe);
        sender->send(c.message);
        // Whatever came back for the first message, the probe's answer follows it.
        bool probed = false;
        for (int frames = 0; frames < 3 && !probed; ++frames) {
            std::optional<std::string> frame = sender->receive(30000);
            ASSERT_TRUE(frame) << c.road;
            probed = frame->find(R"("probe":1)") != std::string::npos;
        }
        ASSERT_TRUE(probed) << c.road;
        ULONGLONG before = GetTickCount64();
        stopServer();
        // Half a second of grace for the close frames; the message is not waited for.
        EXPECT_LE(GetTickCount64() - before, 1500u) << c.road;
        EXPECT_TRUE(sender->waitClosed(5000)) << c.road;
    }
}

TEST_F(LinkHeavyInput, AListedRequestToAnotherClientIsRelayedAndAnsweredInItsName) {
    auto sender = registered("sender");
    auto peer = registered("peer");
    ASSERT_TRUE(sender && peer);
    std::string request = R"({"action_type":"get_ps_version","from":"sender","to":"peer"})";
    sender->send(request);
    EXPECT_EQ(peer->receive(), request);
    std::optional<std::string> reply = sender->receive(3000);
    ASSERT_TRUE(reply);
    std::string version = HostState::instance()->getHostVersion();
    EXPECT_EQ(*reply, R"({"action_type":"return","data":{"code":1,"data":")" + version +
                          R"(","msg":"success"},"from":"peer","to":"sender"})");
    EXPECT_TRUE(peer->receivesNothing());
}

TEST_F(LinkHeavyInput, TheLinkLogsEachStepWithControlBytesEscaped) {
    ASSERT_TRUE(connectLink()); // the server listens
    {
        testsupport::RawWsPeer peer("/?id=evil\x1b[31m&x=\x07", "agent\x1b]0;title\x07");
        ASSERT_TRUE(peer.opened());
        ASSERT_TRUE(logShows(log, "path: /?id=evil", 2000));
    } // the socket closes without a close frame
    ASSERT_TRUE(logShows(log, "erase key:evil", 5000));
    EXPECT_EQ(stopServer(), 0);
    std::string text = log.text();
    size_t at = 0;
    for (const char* line :
         {"\xe8\xbf\x9e\xe6\x8e\xa5 port:6701\n", "New Connection!\n",
          "add new connect: evil\\x1b[31m\n", "path: /?id=evil\\x1b[31m&x=\\x07\n",
          "erase key:evil\\x1b[31m\n", "Connection closed!\n", "exit work!\n", "closed\n"}) {
        size_t found = text.find(line, at);
        ASSERT_NE(found, std::string::npos) << line << " after " << at << " in\n" << text;
        at = found + 1;
    }
    // The library's own access log carries the User-Agent, escaped as well.
    EXPECT_NE(text.find("agent\\x1b]0;title\\x07"), std::string::npos) << text;
    EXPECT_EQ(text.find_first_of(std::string("\x1b\x07\0", 3)), std::string::npos) << text;
}

TEST_F(LinkHeavyInput, C1ControlsAndBytesThatAreNotUtf8AreEscapedToo) {
    ASSERT_TRUE(connectLink());
    {
        // CSI (U+009B) starts a terminal control sequence as ESC [ does.
        testsupport::RawWsPeer peer("/?id=c1\xc2\x9b"
                                    "31m&x=\x9b\xff",
                                    "agent\xc2\x9d");
        ASSERT_TRUE(peer.opened());
        ASSERT_TRUE(logShows(log, "path: /?id=c1", 2000));
    }
    ASSERT_TRUE(logShows(log, "erase key:c1", 5000));
    std::string text = log.text();
    for (const char* line :
         {"add new connect: c1\\xc2\\x9b31m\n", "path: /?id=c1\\xc2\\x9b31m&x=\\x9b\\xff\n",
          "erase key:c1\\xc2\\x9b31m\n"})
        EXPECT_NE(text.find(line), std::string::npos) << line << " in\n" << text;
    EXPECT_NE(text.find("agent\\xc2\\x9d"), std::string::npos) << text;
    EXPECT_EQ(text.find("\xc2\x9b"), std::string::npos) << text;
    EXPECT_EQ(text.find("\xc2\x9d"), std::string::npos) << text;
    EXPECT_EQ(text.find("\xff"), std::string::npos) << text;
}

TEST_F(LinkHeavyInput, AMessageWithLineBreaksBetweenItsTokensIsOneLogLineAndRelayedAsSent) {
    auto sender = registered("sender");
    auto peer = registered("peer");
    ASSERT_TRUE(sender && peer);
    // A forged line after the object makes the text invalid JSON: dropped unlogged.
    const std::string text = "{\"action_type\":\"note\",\"from\":\"sender\",\"to\":\"peer\"}\r\n"
                             "send queue full, close connect:kavelo_main\n\t";
    // Legal white space between the tokens, and a C1 control (NEL) in a string.
    const std::string forged = "{\"action_type\":\"note\",\r\n"
                               "\"data\":\"\xc2\x85\",\n\t\"from\":\"sender\",\"to\":\"peer\"}";
    sender->send(text);
    sender->send(forged);
    EXPECT_EQ(peer->receive(), forged); // byte for byte; the first was never relayed
    std::string logged = log.text();
    EXPECT_NE(logged.find("sendMsg datas:{\"action_type\":\"note\",\\r\\n\"data\":\"\\xc2\\x85\","
                          "\\n\\t\"from\":\"sender\",\"to\":\"peer\"}\n"),
              std::string::npos)
        << logged;
    EXPECT_EQ(logged.find("\nsend queue full"), std::string::npos) << logged;
    EXPECT_EQ(logged.find('\r'), std::string::npos) << logged;
    EXPECT_EQ(logged.find('\t'), std::string::npos) << logged;
}

} // namespace
