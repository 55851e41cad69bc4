// The replies waiting for one client come out as they went in, in order, however they are
// kept: each as what differs from the one before, a run of identical ones as a count, a
// long text whole, with takes and adds interleaved. What the queue says it holds follows
// what it keeps, and goes back to its empty size when all has been taken.
#include <gtest/gtest.h>

#include <deque>
#include <string>

#include "companion_link/routing/WaitingReplyQueue.h"

namespace {

WaitingReply bounce(const std::string& to, const std::string& keys) {
    return WaitingReply{true, to, keys};
}

WaitingReply answer(const std::string& text) {
    return WaitingReply{false, {}, text};
}

void expectSame(const WaitingReply& got, const WaitingReply& want, size_t at) {
    EXPECT_EQ(got.bounce, want.bounce) << at;
    EXPECT_EQ(got.to, want.to) << at;
    EXPECT_TRUE(got.text == want.text) << at << ": " << got.text.substr(0, 80);
}

// Adds `replies`, taking one back after every `takeEvery` adds (0: never until the end),
// and checks every reply comes out in order.
void roundTrip(const std::vector<WaitingReply>& replies, size_t takeEvery) {
    WaitingReplyQueue queue;
    const size_t empty = queue.bytes();
    std::deque<WaitingReply> expected;
    size_t taken = 0;
    for (size_t i = 0; i < replies.size(); ++i) {
        queue.push(replies[i]);
        expected.push_back(replies[i]);
        ASSERT_EQ(queue.size(), expected.size());
        if (takeEvery != 0 && i % takeEvery == takeEvery - 1) {
            expectSame(queue.take(), expected.front(), taken++);
            expected.pop_front();
        }
    }
    while (!expected.empty()) {
        ASSERT_FALSE(queue.empty());
        expectSame(queue.take(), expected.front(), taken++);
        expected.pop_front();
    }
    EXPECT_TRUE(queue.empty());
    EXPECT_EQ(queue.size(), 0u);
    EXPECT_EQ(queue.bytes(), empty);
}

std::vector<WaitingReply> mixed() {
    std::vector<WaitingReply> replies;
    const std::string longKey(10000, 'k');
    for (int n = 0; n < 3000; ++n) {
        switch (n % 7) {
        case 0:
            replies.push_back(bounce("sender", "{}"));
            replies.push_back(bounce("sender", "{}")); // a run
            break;
        case 1:
            replies.push_back(bounce("other id", R"({"n":)" + std::to_string(n) + "}"));
            break;
        case 2:
            replies.push_back(answer(R"({"action_type":"return","data":{"code":1}})"));
            break;
        case 3:
            replies.push_back(
                bounce("sender", R"({"k":")" + longKey + R"(","n":)" + std::to_string(n) + "}"));
            break;
        case 4:
            replies.push_back(bounce("", "")); // nothing in common with anything
            break;
        default:
            replies.push_back(bounce("sender", R"({"n":)" + std::to_string(n * 1000) + "}"));
        }
    }
    return replies;
}

TEST(WaitingReplyQueue, GivesBackEveryReplyInOrder) {
    for (size_t takeEvery : {0, 1, 2, 3, 5, 50})
        roundTrip(mixed(), takeEvery);
}

TEST(WaitingReplyQueue, TakesOneFromARunWhileItGrows) {
    WaitingReplyQueue queue;
    for (int i = 0; i < 10; ++i)
        queue.push(bounce("s", "{}"));
    expectSame(queue.take(), bounce("s", "{}"), 0);
    queue.push(bounce("s", "{}"));
    queue.push(bounce("s", R"({"n":1})"));
    for (size_t i = 0; i < 10; ++i)
        expectSame(queue.take(), bounce("s", "{}"), i);
    expectSame(queue.take(), bounce("s", R"({"n":1})"), 10);
    EXPECT_TRUE(queue.empty());
}

// The flood's replies: 100,000 that differ only in their number cost a few bytes each,
// and the same ones in a run almost nothing.
TEST(WaitingReplyQueue, KeepsOnlyWhatDiffers) {
    WaitingReplyQueue numbered, same;
    const size_t empty = numbered.bytes();
    for (int n = 0; n < 100000; ++n) {
        numbered.push(bounce("sender", R"({"n":)" + std::to_string(n) + "}"));
        same.push(bounce("sender", "{}"));
    }
    EXPECT_LT(numbered.bytes() - empty, 100000u * 8);
    EXPECT_LT(same.bytes() - empty, 1000u);
    // Costs never exceed the bound given before each add.
    WaitingReplyQueue bounded;
    for (const WaitingReply& reply : mixed()) {
        const size_t before = bounded.bytes();
        const size_t bound = bounded.costBound(reply);
        bounded.push(reply);
        EXPECT_LE(bounded.bytes(), before + bound);
    }
}

} // namespace
