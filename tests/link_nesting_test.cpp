// What the one read of a message builds, on every path a message takes (relay, the -999
// reply, each answered request and what it stores, "run_tool"), with real clients against
// the server in this process. Deeply nested messages: one level past the limit is dropped
// like text that is not JSON; a message at the limit goes every path on a thread whose
// stack is a quarter of Windows' default. Past the value bound every road stays bounded;
// and where "action_type" comes twice, the later counts on every road.
#include <gtest/gtest.h>

#include <process.h>
#include <windows.h>

#include <functional>
#include <mutex>

#include "companion_link/routing/ConnectionHandlers.h"
#include "companion_link/transport/LinkGlobals.h"
#include "companion_link/message/MessageParse.h"
#include "controller/HostState.h"
#include "tests/support/LinkServerFixture.h"
#include "tests/support/TempAppData.h"

namespace {

using testsupport::connectLink;
using testsupport::WsTestClient;

constexpr unsigned kSmallStack = 256 * 1024;

// `levels` arrays, one inside the other; 0 levels is a number.
std::string nested(size_t levels) {
    return levels == 0 ? "0" : std::string(levels, '[') + std::string(levels, ']');
}

unsigned __stdcall runJob(void* job) {
    (*static_cast<std::function<void()>*>(job))();
    return 0;
}

// Runs `job` on a new thread with a 256 KB stack and waits for it. A stack overflow ends
// the process under Wine, failing the whole program.
bool runOnSmallStack(std::function<void()> job) {
    HANDLE thread = reinterpret_cast<HANDLE>(_beginthreadex(
        nullptr, kSmallStack, runJob, &job, STACK_SIZE_PARAM_IS_A_RESERVATION, nullptr));
    if (thread == nullptr)
        return false;
    bool ended = WaitForSingleObject(thread, 60000) == WAIT_OBJECT_0;
    DWORD code = 1;
    GetExitCodeThread(thread, &code);
    CloseHandle(thread);
    return ended && code == 0;
}

// Which client a message at the limit reaches, and the frame it gets.
enum class Receiver { Peer, Sender, Companion };

struct PathCase {
    const char* path;
    // The message nested `depth` levels deep in all.
    std::function<std::string(size_t depth)> message;
    Receiver receiver;
    // The frame starts so and ends with `"x":<nesting>}` (the carried key).
    std::string start;
};

// {"action_type":T,<data>"from":"sender","to":TO,"x":[[...]]}, `depth` deep.
std::string envelope(const std::string& type, const std::string& to, size_t depth,
                     const std::string& dataMember = "") {
    return R"({"action_type":")" + type + "\"," + dataMember + R"("from":"sender","to":")" + to +
           R"(","x":)" + nested(depth - 1) + "}";
}

const std::string kSuccess = R"({"action_type":"return","data":{"code":1)";

std::vector<PathCase> pathCases() {
    return {
        {"relay", [](size_t d) { return envelope("note", "peer", d); }, Receiver::Peer,
         R"({"action_type":"note","from":"sender","to":"peer",)"},
        {"-999", [](size_t d) { return envelope("note", "absent", d); }, Receiver::Sender,
         R"({"action_type":"return","data":{"code":-999,"msg":"not send msg to service"},)"
         R"("from":"ps_native","to":"sender",)"},
        {"get_ps_version", [](size_t d) { return envelope("get_ps_version", "ps_native", d); },
         Receiver::Sender, kSuccess},
        {"set_tool_list",
         [](size_t d) {
             return envelope("set_tool_list", "ps_native", d, R"("data":)" + nested(d - 1) + ",");
         },
         Receiver::Sender, kSuccess + R"(,"msg":"success"},"from":"ps_native","to":"sender",)"},
        // Reads back what was stored at the limit: the reply is two levels deeper.
        {"get_tool_list", [](size_t d) { return envelope("get_tool_list", "ps_native", d); },
         Receiver::Sender, kSuccess + R"(,"data":)" + nested(kMaxMessageDepth - 1)},
        {"get_key",
         [](size_t d) { return envelope("get_key", "ps_native", d, R"("data":{"key":"tools"},)"); },
         Receiver::Sender, kSuccess + R"(,"data":)" + nested(kMaxMessageDepth - 1)},
        {"set_user_info",
         [](size_t d) {
             return envelope("set_user_info", "ps_native", d,
                             R"("data":{"deep":)" + nested(d - 2) + "},");
         },
         Receiver::Sender, kSuccess + R"(,"msg":"success"},)"},
        {"get_user_info", [](size_t d) { return envelope("get_user_info", "ps_native", d); },
         Receiver::Sender, kSuccess + R"(,"data":{"deep":)" + nested(kMaxMessageDepth - 2)},
        {"update_float_stat",
         [](size_t d) {
             return envelope("update_float_stat", "ps_native", d,
                             R"("data":{"deep":)" + nested(d - 2) + R"(,"stat":false},)");
         },
         Receiver::Sender, kSuccess + R"(,"msg":"success"},)"},
        // A listed request addressed to another client: relayed, and answered in its name.
        {"answered for a client", [](size_t d) { return envelope("get_app_path", "peer", d); },
         Receiver::Peer, R"({"action_type":"get_app_path","from":"sender","to":"peer",)"},
        {"run_tool",
         [](size_t d) {
             return envelope("run_tool", "tool_x", d,
                             R"("data":{"deep":)" + nested(d - 2) +
                                 R"(,"function":"f","process":"p",)"
                                 R"("windows_app_path":"C:\\absent\\tool.exe"},)");
         },
         Receiver::Companion,
         R"({"action_type":"return","data":{"code":-1,"msg":"app not found"},)"
         R"("from":"kavelo_main","to":"sender",)"},
    };
}

class LinkNesting : public testsupport::LinkServerTest {
  protected:
    void SetUp() override {
        testsupport::unsetEnvironment(L"Kavelo");
        LinkServerTest::SetUp();
        HostState::instance()->started = true;
        sender = connectLink("?id=sender");
        peer = connectLink("?id=peer");
        companion = connectLink("?id=kavelo_main");
        ASSERT_TRUE(sender && peer && companion);
        // Each knows itself registered once a note to itself comes back.
        for (const char* id : {"sender", "peer", "kavelo_main"}) {
            client(id).send(R"({"action_type":"note","from":")" + std::string(id) + R"(","to":")" +
                            id + R"("})");
            ASSERT_TRUE(client(id).receive()) << id;
        }
    }
    void TearDown() override {
        HostState* state = HostState::instance();
        state->started = false;
        LinkServerTest::TearDown();
        std::lock_guard<std::mutex> lock(state->queueMutex);
        state->workQueue.clear();
    }
    WsTestClient& client(const std::string& id) {
        return id == "peer" ? *peer : id == "sender" ? *sender : *companion;
    }
    WsTestClient& client(Receiver receiver) {
        return receiver == Receiver::Peer     ? *peer
               : receiver == Receiver::Sender ? *sender
                                              : *companion;
    }
    bool nobodyReceives(int waitMs) {
        return sender->receivesNothing(waitMs) && peer->receivesNothing(0) &&
               companion->receivesNothing(0);
    }
    // The sender's connection, as the server thread holds it.
    websocketpp::connection_hdl senderHandle() {
        std::lock_guard<std::mutex> lock(g_wsMutex);
        return g_wsConnections.at("sender");
    }

    testsupport::TempAppData appData;
    std::unique_ptr<WsTestClient> sender, peer, companion;
};

TEST_F(LinkNesting, PastTheLimitEveryPathDropsTheMessageLikeBrokenJson) {
    for (const PathCase& c : pathCases()) {
        for (size_t depth : {kMaxMessageDepth + 1, size_t(100000)}) {
            sender->send(c.message(depth));
            EXPECT_TRUE(nobodyReceives(300)) << c.path << " " << depth;
        }
    }
    // The dispatcher refuses it too, whoever calls it.
    EXPECT_THROW(HostState::instance()->handleRequest(
                     envelope("get_ps_version", "ps_native", kMaxMessageDepth + 1)),
                 nlohmann::json::parse_error);
    // Nothing was stored, and the connection still works.
    sender->send(envelope("get_user_info", "ps_native", 1));
    EXPECT_EQ(sender->receive(3000), R"({"action_type":"return","data":{"code":-10,)"
                                     R"("msg":"not login"},"from":"ps_native","to":"sender",)"
                                     R"("x":0})");
    // A sender is not registered by a message past the limit.
    auto stranger = connectLink();
    ASSERT_TRUE(stranger);
    stranger->send(R"({"action_type":"note","from":"stranger","to":"peer","x":)" +
                   nested(kMaxMessageDepth) + "}");
    EXPECT_TRUE(nobodyReceives(300));
    sender->send(envelope("note", "stranger", 1));
    EXPECT_EQ(sender->receive(), R"({"action_type":"return","data":{"code":-999,)"
                                 R"("msg":"not send msg to service"},"from":"ps_native",)"
                                 R"("to":"sender","x":0})");
    EXPECT_TRUE(stranger->receivesNothing(0));
}

// `count` values in all: an array of count - 1 zeros. Shallow, and some 500 KB at the
// value bound: what a dense tree would cost 50 times its text to build.
std::string valuesInAll(size_t count) {
    std::string text = "[0";
    for (size_t i = 2; i < count; ++i)
        text += ",0";
    return text + "]";
}

// A message whose tree holds more than may be built goes every road bounded: relayed as
// it came, bounced with -999 (its "data" never built), and neither answered nor run as a
// request; the sender's connection and the other clients go on.
TEST_F(LinkNesting, PastTheValueBoundEveryRoadStaysBoundedAndTheLinkGoesOn) {
    const std::string past = valuesInAll(kMaxBuiltValues + 1);
    const std::string bounced =
        R"({"action_type":"return","data":{"code":-999,"msg":"not send msg to service"},)"
        R"("from":"ps_native","to":"sender")";
    struct Case {
        const char* road;
        std::string message;
        Receiver receiver;
        // What it gets: "" for the message itself; nothing at all when `none`.
        std::string frame;
        bool none;
    } cases[] = {
        {"relay, in data", envelope("note", "peer", 1, R"("data":)" + past + ","), Receiver::Peer,
         "", false},
        {"relay, in another key",
         R"({"action_type":"note","from":"sender","to":"peer","y":)" + past + "}", Receiver::Peer,
         "", false},
        {"-999, in data", envelope("note", "absent", 1, R"("data":)" + past + ","),
         Receiver::Sender, bounced + R"(,"x":0})", false},
        {"-999, in another key: the reply's four keys alone",
         R"({"action_type":"note","from":"sender","to":"absent","y":)" + past + "}",
         Receiver::Sender, bounced + "}", false},
        {"answered, in another key",
         R"({"action_type":"get_ps_version","from":"sender","to":"ps_native","y":)" + past + "}",
         Receiver::Sender, "", true},
        {"answered, in data", envelope("set_tool_list", "ps_native", 1, R"("data":)" + past + ","),
         Receiver::Sender, "", true},
        {"answered for a client: relayed only",
         envelope("get_app_path", "peer", 1, R"("data":)" + past + ","), Receiver::Peer, "", false},
        {"run_tool, in another key",
         R"({"action_type":"run_tool","data":{"function":"f","process":"p",)"
         R"("windows_app_path":"C:\\absent\\tool.exe"},"from":"sender","to":"tool_x","y":)" +
             past + "}",
         Receiver::Companion, "", true},
    };
    auto other = connectLink("?id=other");
    ASSERT_TRUE(other);
    for (const Case& c : cases) {
        sender->send(c.message);
        // A connection's messages are handled in order: its next request is answered next.
        sender->send(
            R"({"action_type":"get_ps_version","from":"sender","probe":1,"to":"ps_native"})");
        if (!c.none) {
            std::optional<std::string> frame = client(c.receiver).receive(10000);
            ASSERT_TRUE(frame) << c.road;
            EXPECT_TRUE(*frame == (c.frame.empty() ? c.message : c.frame))
                << c.road << ": " << frame->substr(0, 200);
        }
        std::optional<std::string> probe = sender->receive(10000);
        ASSERT_TRUE(probe) << c.road;
        EXPECT_NE(probe->find(R"("probe":1)"), std::string::npos) << c.road << ": " << *probe;
        other->send(R"({"action_type":"note","from":"other","to":"peer"})");
        EXPECT_EQ(peer->receive(10000), R"({"action_type":"note","from":"other","to":"peer"})")
            << c.road;
        EXPECT_TRUE(nobodyReceives(150)) << c.road;
    }
}

// The road is the later "action_type"'s, wherever "data" came, as when the message is
// parsed whole: a request gets its answer from its "data", and a relayed message goes on
// as it came.
TEST_F(LinkNesting, ARepeatedActionTypeTakesTheRoadOfTheLaterOne) {
    const std::string tool = R"("data":{"function":"f","process":"p",)"
                             R"("windows_app_path":"C:\\absent\\tool.exe"},)";
    const std::string notFound = R"({"action_type":"return","data":{"code":-1,"data":null,)"
                                 R"("msg":"not found key"},)";
    struct Case {
        const char* road;
        std::string message;
        Receiver receiver;
        // What it gets: "" for the message itself.
        std::string frame;
        // A second frame, to the sender; none when empty.
        std::string answer;
    } cases[] = {
        {"answered",
         R"({"action_type":"note","data":{"key":"k"},"action_type":"get_key","from":"sender",)"
         R"("to":"ps_native"})",
         Receiver::Sender, notFound + R"("from":"ps_native","to":"sender"})", ""},
        {"answered for a client",
         R"({"action_type":"note","data":{"key":"k"},"action_type":"get_key","from":"sender",)"
         R"("to":"peer"})",
         Receiver::Peer, "", notFound + R"("from":"peer","to":"sender"})"},
        {"relayed, not answered",
         R"({"action_type":"get_key","data":{"key":"k"},"action_type":"note","from":"sender",)"
         R"("to":"peer"})",
         Receiver::Peer, "", ""},
        {"-999",
         R"({"action_type":"get_key","data":{"key":"k"},"action_type":"note","from":"sender",)"
         R"("to":"absent"})",
         Receiver::Sender,
         R"({"action_type":"return","data":{"code":-999,"msg":"not send msg to service"},)"
         R"("from":"ps_native","to":"sender"})",
         ""},
        {"run_tool",
         R"({"action_type":"note",)" + tool +
             R"("action_type":"run_tool","from":"sender","to":"tool_x"})",
         Receiver::Companion,
         R"({"action_type":"return","data":{"code":-1,"msg":"app not found"},)"
         R"("from":"kavelo_main","to":"sender"})",
         ""},
        {"relayed, not run",
         R"({"action_type":"run_tool",)" + tool +
             R"("action_type":"note","from":"sender","to":"peer"})",
         Receiver::Peer, "", ""},
    };
    for (const Case& c : cases) {
        sender->send(c.message);
        std::optional<std::string> frame = client(c.receiver).receive(3000);
        ASSERT_TRUE(frame) << c.road;
        EXPECT_EQ(*frame, c.frame.empty() ? c.message : c.frame) << c.road;
        if (!c.answer.empty()) {
            EXPECT_EQ(sender->receive(3000), c.answer) << c.road;
        }
        EXPECT_TRUE(nobodyReceives(150)) << c.road;
    }
}

TEST_F(LinkNesting, AtTheLimitEveryPathWorksOnAQuarterOfTheDefaultStack) {
    websocketpp::connection_hdl hdl = senderHandle();
    for (const PathCase& c : pathCases()) {
        std::string text = c.message(kMaxMessageDepth);
        ASSERT_NO_THROW(readMessage(text, ReadPlan{})) << c.path;
        auto msg =
            std::make_shared<LinkConfig::message_type>(nullptr, websocketpp::frame::opcode::text);
        msg->set_payload(text);
        ASSERT_TRUE(runOnSmallStack([&] { onMessage(serverInUse().get(), hdl, msg); })) << c.path;
        std::optional<std::string> frame = client(c.receiver).receive(3000);
        ASSERT_TRUE(frame) << c.path;
        EXPECT_EQ(frame->substr(0, c.start.size()), c.start) << c.path;
        std::string end = R"("x":)" + nested(kMaxMessageDepth - 1) + "}";
        EXPECT_EQ(frame->substr(frame->size() - std::min(frame->size(), end.size())), end)
            << c.path;
        if (c.receiver == Receiver::Peer && c.start.find("get_app_path") != std::string::npos) {
            std::optional<std::string> answer = sender->receive(3000);
            ASSERT_TRUE(answer);
            EXPECT_EQ(answer->substr(0, kSuccess.size()), kSuccess);
            EXPECT_NE(answer->find(R"("from":"peer","to":"sender","x":)"), std::string::npos);
        }
        EXPECT_TRUE(nobodyReceives(150)) << c.path;
    }
}

} // namespace
