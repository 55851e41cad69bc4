// Registration of clients under their ids, relaying, the -999 reply and malformed input,
// with real WebSocket clients against the server running in this process.
#include <gtest/gtest.h>

#include "companion_link/transport/WebsocketSvrManager.h"
#include "tests/support/LinkServerFixture.h"

namespace {

using testsupport::connectLink;
using testsupport::WsTestClient;

class LinkRouting : public testsupport::LinkServerTest {};

std::string note(const std::string& from, const std::string& to, const std::string& extra = "") {
    return R"({"action_type":"note",)" + extra + R"("from":")" + from + R"(","to":")" + to +
           R"("})";
}

std::string bounce(const std::string& sender) {
    return R"({"action_type":"return","data":{"code":-999,"msg":"not send msg to service"},)"
           R"("from":"ps_native","to":")" +
           sender + R"("})";
}

// Sends a note from `id` to an id nobody holds. The -999 reply goes to whoever holds
// `id`: when `client` receives it, the server has registered `id` for that connection.
bool takesIdByFrom(WsTestClient& client, const std::string& id) {
    client.send(note(id, "nobody"));
    return client.receive() == bounce(id);
}

// A connection registered under `id` only by its first message; null when the server
// did not register it.
std::unique_ptr<WsTestClient> registerByFrom(const std::string& id) {
    auto client = connectLink();
    if (client && !takesIdByFrom(*client, id))
        return nullptr;
    return client;
}

struct QueryCase {
    const char* query;
    const char* reachable; // id that reaches the connection, or "" for none
    const char* unreached; // id that must not reach it
};

class QueryRegistration : public LinkRouting, public ::testing::WithParamInterface<QueryCase> {};

TEST_P(QueryRegistration, RegistersExactlyTheQueryId) {
    const QueryCase& c = GetParam();
    auto target = connectLink(c.query);
    auto sender = registerByFrom("sender");
    ASSERT_TRUE(target && sender);
    if (*c.reachable) {
        std::string text = note("sender", c.reachable);
        sender->send(text);
        EXPECT_EQ(target->receive(), text);
        EXPECT_TRUE(sender->receivesNothing());
    }
    sender->send(note("sender", c.unreached));
    EXPECT_EQ(sender->receive(), bounce("sender"));
    EXPECT_TRUE(target->receivesNothing());
}

INSTANTIATE_TEST_SUITE_P(
    Queries, QueryRegistration,
    ::testing::Values(QueryCase{"?id=tool_a", "tool_a", "tool_b"},
                      QueryCase{"some/path?x=1&&id=tool_a&y", "tool_a", "x"},
                      QueryCase{"?id=first&id=second", "second", "first"},
                      QueryCase{"?ID=tool_a", "", "tool_a"}, QueryCase{"?id&tool_a", "", "tool_a"},
                      QueryCase{"?id=kavelo%5Fmain", "kavelo%5Fmain", "kavelo_main"}));

TEST_F(LinkRouting, FirstFromRegistersAndLaterFromDoesNotMove) {
    auto a = registerByFrom("tool_a");
    auto b = registerByFrom("tool_b");
    ASSERT_TRUE(a && b);
    b->send(note("tool_a", "tool_b")); // spoofed "from": tool_a stays with a
    EXPECT_EQ(b->receive(), note("tool_a", "tool_b"));
    std::string text = note("tool_b", "tool_a");
    b->send(text);
    EXPECT_EQ(a->receive(), text);
}

TEST_F(LinkRouting, SpoofedFromSendsRepliesToTheRealOwner) {
    auto owner = connectLink("?id=owner");
    auto spoofer = connectLink();
    ASSERT_TRUE(owner && spoofer);
    spoofer->send(note("owner", "nobody", R"("n":1,)"));
    EXPECT_EQ(owner->receive(), R"({"action_type":"return","data":{"code":-999,)"
                                R"("msg":"not send msg to service"},"from":"ps_native","n":1,)"
                                R"("to":"owner"})");
    EXPECT_TRUE(spoofer->receivesNothing());
}

TEST_F(LinkRouting, SameQueryIdTwiceTakesOverAndFirstCloseErasesNothing) {
    auto first = connectLink("?id=kavelo_main");
    auto second = connectLink("?id=kavelo_main");
    auto sender = registerByFrom("sender");
    ASSERT_TRUE(first && second && sender);
    sender->send(note("sender", "kavelo_main"));
    EXPECT_EQ(second->receive(), note("sender", "kavelo_main"));
    EXPECT_TRUE(first->receivesNothing());
    first->close();
    ASSERT_TRUE(first->waitClosed());
    sender->send(note("sender", "kavelo_main", R"("k":2,)"));
    EXPECT_EQ(second->receive(), note("sender", "kavelo_main", R"("k":2,)"));
    EXPECT_TRUE(sender->receivesNothing());
}

TEST_F(LinkRouting, OneConnectionUnderTwoIdsLosesBothWhenItCloses) {
    auto both = connectLink("?id=zeta");
    auto sender = registerByFrom("sender");
    ASSERT_TRUE(both && sender);
    ASSERT_TRUE(takesIdByFrom(*both, "alpha")); // now also "alpha"
    for (const char* id : {"alpha", "zeta"}) {
        sender->send(note("sender", id));
        EXPECT_EQ(both->receive(), note("sender", id));
    }
    both->close();
    ASSERT_TRUE(both->waitClosed());
    for (const char* id : {"alpha", "zeta"}) {
        sender->send(note("sender", id));
        EXPECT_EQ(sender->receive(), bounce("sender")) << id;
    }
    // The erased id is free again: a newcomer's "from" takes it.
    auto newcomer = registerByFrom("alpha");
    ASSERT_TRUE(newcomer);
    sender->send(note("sender", "alpha"));
    EXPECT_EQ(newcomer->receive(), note("sender", "alpha"));
}

// The plug-in's own id is never a client's: whoever held it would receive every request
// sent to the plug-in, another client's "set_user_info" with its token included.
TEST_F(LinkRouting, NoClientCanTakeThePluginsId) {
    // connectLink waits for the server to listen: a refusal then is the server's.
    auto impostor = connectLink();
    auto sender = connectLink("?id=sender");
    ASSERT_TRUE(impostor && sender);
    for (const char* query : {"?id=ps_native", "?id=x&id=ps_native"}) {
        WsTestClient refused;
        EXPECT_FALSE(refused.connect(testsupport::linkUri(query)));
        EXPECT_EQ(refused.handshakeStatus(), 403) << query;
    }
    // Naming itself so by "from" registers nothing: a note to itself bounces nowhere. The
    // bounce of its next note, under an id it may take, shows that both were handled.
    impostor->send(note("ps_native", "ps_native"));
    ASSERT_TRUE(takesIdByFrom(*impostor, "impostor"));
    const std::string secret =
        R"({"action_type":"set_user_info","data":{"token":"t"},"from":"sender","to":"ps_native"})";
    sender->send(secret);
    sender->send(note("sender", "ps_native"));
    // One connection's messages are relayed in order: had either of those reached the
    // impostor, it would come before this note.
    sender->send(note("sender", "impostor"));
    EXPECT_EQ(impostor->receive(), note("sender", "impostor"));
}

// A connection stands under at most 64 ids (its query id included), each at most 1024
// bytes long, so that a client cannot make the client table grow without bound. A message
// whose "from" is refused is still relayed.
TEST_F(LinkRouting, AConnectionTakesABoundedNumberOfIdsOfBoundedLength) {
    auto client = connectLink("?id=id0");
    ASSERT_TRUE(client);
    for (int i = 1; i < 64; ++i)
        ASSERT_TRUE(takesIdByFrom(*client, "id" + std::to_string(i))) << i;
    // A 65th is refused: its note bounces to no one, so the client's next message is the
    // note it sends to itself after it.
    client->send(note("id64", "nobody"));
    client->send(note("id64", "id0"));
    EXPECT_EQ(client->receive(), note("id64", "id0"));
    client->send(note("id1", "id1"));
    EXPECT_EQ(client->receive(), note("id1", "id1"));

    auto other = connectLink();
    ASSERT_TRUE(other);
    other->send(note(std::string(1025, 'l'), "nobody"));
    // The longest id is taken, and its bounce is the first the connection receives.
    EXPECT_TRUE(takesIdByFrom(*other, std::string(1024, 'l')));

    // A query id is held to the same length: one byte more is refused at the handshake.
    WsTestClient tooLong;
    EXPECT_FALSE(tooLong.connect(testsupport::linkUri("?id=" + std::string(1025, 'q'))));
    EXPECT_EQ(tooLong.handshakeStatus(), 403);
    auto longest = connectLink("?id=" + std::string(1024, 'q'));
    ASSERT_TRUE(longest);
    other->send(note(std::string(1024, 'l'), std::string(1024, 'q')));
    EXPECT_EQ(longest->receive(), note(std::string(1024, 'l'), std::string(1024, 'q')));
}

TEST_F(LinkRouting, RelaysByteForByte) {
    auto a = connectLink("?id=tool_a");
    auto b = connectLink("?id=tool_b");
    ASSERT_TRUE(a && b);
    const std::string text =
        "{ \"to\" : \"tool_b\",\n \"from\":\"tool_a\", \"zz\":[1, 2.50],"
        "\"action_type\":\"note\", \"data\":{\"b\":1,\"a\":\"\\u00e9\xC3\xA9\"}}";
    a->send(text);
    EXPECT_EQ(b->receive(), text);
    EXPECT_TRUE(a->receivesNothing());
}

TEST_F(LinkRouting, UndeliverableGetsSenderTheReplyWithExtraKeysKept) {
    auto a = connectLink("?id=tool_a");
    ASSERT_TRUE(a);
    a->send(R"({ "req" : 7, "to":"gone","from":"tool_a","action_type":"note","data":[1],)"
            R"("z":{"y":"é","x":null}})");
    EXPECT_EQ(a->receive(), R"({"action_type":"return","data":{"code":-999,)"
                            R"("msg":"not send msg to service"},"from":"ps_native","req":7,)"
                            R"("to":"tool_a","z":{"x":null,"y":"é"}})");
}

TEST_F(LinkRouting, NoBounceForReturnsOrForThePlugin) {
    auto a = connectLink("?id=tool_a");
    ASSERT_TRUE(a);
    a->send(R"({"action_type":"return","from":"tool_a","to":"gone","data":{}})");
    a->send(note("tool_a", "ps_native"));
    a->send(R"({"action_type":"get_ps_version","from":"tool_a","to":"ps_native"})");
    EXPECT_TRUE(a->receivesNothing());
}

TEST_F(LinkRouting, MalformedInputIsDroppedWithoutRegistration) {
    auto b = connectLink("?id=tool_b");
    auto checker = registerByFrom("checker");
    ASSERT_TRUE(b && checker);
    const char* inputs[] = {
        "not json",
        R"(["x"])",
        R"({"action_type":"note","from":"x_from","to":"tool_b")",
        R"({"action_type":"note","to":"tool_b"})",
        R"({"action_type":"note","from":"x_from","to":5})",
        R"({"action_type":"note","from":["x_from"],"to":"tool_b"})",
    };
    int probe = 0;
    for (const char* input : inputs) {
        auto client = connectLink();
        ASSERT_TRUE(client);
        client->send(input);
        // The server handles a connection's messages in order: the reply to a later,
        // well-formed one comes first only when the input drew none.
        EXPECT_TRUE(takesIdByFrom(*client, "probe" + std::to_string(probe++))) << input;
        // Nothing was relayed to "tool_b": the checker's note is the next thing it gets.
        checker->send(note("checker", "tool_b"));
        EXPECT_EQ(b->receive(), note("checker", "tool_b")) << input;
        // "x_from" was not taken.
        checker->send(note("checker", "x_from"));
        EXPECT_EQ(checker->receive(), bounce("checker")) << input;
    }
}

TEST_F(LinkRouting, MissingActionTypeRegistersButRelaysNothing) {
    auto b = connectLink("?id=tool_b");
    auto client = connectLink();
    auto checker = registerByFrom("checker");
    ASSERT_TRUE(b && client && checker);
    client->send(R"({"from":"late","to":"tool_b"})");
    EXPECT_TRUE(b->receivesNothing());
    std::string text = note("checker", "late");
    checker->send(text);
    EXPECT_EQ(client->receive(), text);
}

TEST_F(LinkRouting, SendMsgFromThisThreadReachesTheClient) {
    auto main = connectLink("?id=kavelo_main");
    ASSERT_TRUE(main);
    // The open handler registers the id just after the client sees the handshake: a note
    // to itself coming back shows the server knows it.
    std::string self = note("kavelo_main", "kavelo_main");
    main->send(self);
    ASSERT_EQ(main->receive(), self);
    std::string text = R"({"action_type":"update_ps_stat","from":"kavelo_main","to":"ps_native"})";
    EXPECT_TRUE(WebsocketSvrManager::sendMsg("kavelo_main", text));
    EXPECT_EQ(main->receive(), text);
    EXPECT_FALSE(WebsocketSvrManager::sendMsg("nobody", text));
    EXPECT_THROW(WebsocketSvrManager::sendMsg("kavelo_main", "{"), std::exception);
}

} // namespace
