/*
 * Exercises the handle-based memory helpers, the short-rectangle routines and FixedRatio. The
 * handle test takes one handle through create, resize, duplicate and dispose, checking after each
 * step the g_memError global that the calls set, and checking that new bytes start at zero. The
 * other tests pass null pointers, edge points and edge ratios and check what each routine reports.
 */
#include <gtest/gtest.h>

#include <cstring>

#include "sdk_samples/WinMemory.h"

TEST(SdkMemory, HandleLifecycle) {
    g_memError = 0;
    EXPECT_EQ(WinHandleNew(0), nullptr);
    // A zero size is refused and leaves -108 in g_memError, and WinPtrNew refuses it too.
    EXPECT_EQ(g_memError, -108);
    EXPECT_EQ(WinPtrNew(0), nullptr);

    WinHandle h = WinHandleNew(10);
    ASSERT_NE(h, nullptr);
    EXPECT_EQ(g_memError, 0); // success clears an earlier failure
    // A new handle carries these four tag bytes, and its data starts out zeroed.
    EXPECT_EQ(std::memcmp(h->tag, "OTOF", 4), 0);
    auto* data = static_cast<unsigned char*>(h->data);
    for (int i = 0; i < 10; i++)
        EXPECT_EQ(data[i], 0);
    std::memcpy(data, "0123456789", 10);
    // Sizes are checked with a lower bound, so a handle larger than the size asked for still
    // passes.
    EXPECT_GE(WinHandleSize(h), 10);

    WinHandleResize(h, 4000);
    EXPECT_EQ(g_memError, 0);
    data = static_cast<unsigned char*>(h->data);
    // Growing keeps the first ten bytes and zero-fills the added ones up to byte 3999.
    EXPECT_EQ(std::memcmp(data, "0123456789", 10), 0);
    EXPECT_EQ(data[3999], 0);
    EXPECT_GE(WinHandleSize(h), 4000);

    WinHandle copy = WinHandleDuplicate(h);
    ASSERT_NE(copy, nullptr);
    EXPECT_EQ(WinHandleSize(copy), WinHandleSize(h));
    EXPECT_EQ(std::memcmp(copy->data, h->data, size_t(WinHandleSize(h))), 0);
    WinHandleDispose(copy);
    EXPECT_EQ(g_memError, 0);
    WinHandleDispose(h);
    EXPECT_EQ(g_memError, 0);
}

TEST(SdkMemory, NullHandles) {
    // Each null call sets its own code: -109 for size and dispose, -111 for resize.
    EXPECT_EQ(WinHandleSize(nullptr), 0);
    EXPECT_EQ(g_memError, -109);
    WinHandleDispose(nullptr);
    EXPECT_EQ(g_memError, -109);
    WinHandleResize(nullptr, 10);
    EXPECT_EQ(g_memError, -111);
}

TEST(SdkMemory, Rectangles) {
    const ShortRect r{0, 0, 10, 10};
    struct Case {
        int16_t v, h;
        bool inside;
    } cases[] = {{0, 0, true}, {9, 9, true}, {10, 5, false}, {5, 10, false}, {-1, 5, false}};
    // Bottom and right are exclusive: v or h equal to 10 falls outside the 0..10 rectangle, as
    // does a negative v.
    for (const Case& c : cases)
        EXPECT_EQ(PointInRect(ShortPoint{c.v, c.h}, &r), c.inside) << c.v << "," << c.h;
    const ShortRect empty{5, 5, 5, 9};
    // When top equals bottom, the rectangle holds no point.
    EXPECT_FALSE(PointInRect(ShortPoint{5, 6}, &empty));

    ShortRect inset = r;
    // The first amount moves left and right in by 2, and the second moves top and bottom in by 3.
    EXPECT_TRUE(InsetShortRect(&inset, 2, 3));
    EXPECT_EQ(inset.top, 3);
    EXPECT_EQ(inset.left, 2);
    EXPECT_EQ(inset.bottom, 7);
    EXPECT_EQ(inset.right, 8);
    EXPECT_TRUE(OffsetShortRect(&inset, 32767, 0)); // wraps in 16 bits
    // Left was 2, and 2 + 32767 = 32769, which wraps to int16_t(32769).
    EXPECT_EQ(inset.left, int16_t(32769));
    // SetShortRect takes left, top, right, bottom, so 2 lands in top and 3 in right.
    EXPECT_TRUE(SetShortRect(&inset, 1, 2, 3, 4));
    EXPECT_EQ(inset.top, 2);
    EXPECT_EQ(inset.right, 3);
    // Each rectangle routine reports a null rectangle by returning false.
    EXPECT_FALSE(SetShortRect(nullptr, 1, 2, 3, 4));
    EXPECT_FALSE(OffsetShortRect(nullptr, 1, 1));
    EXPECT_FALSE(InsetShortRect(nullptr, 1, 1));
}

TEST(SdkMemory, FixedRatio) {
    struct Case {
        int16_t n, d;
        int32_t result;
    } cases[] = {{1, 2, 0x8000},     {-1, 2, -32768},      {5, 0, 0x7FFFFFFF},
                 {0, 0, 0x7FFFFFFF}, {-5, 0, -2147483647}, {-32768, -1, 0x7FFFFFFF},
                 {3, -2, -98304}};
    // The result is n/d in 16.16 fixed point: 1/2 gives 0x8000 and 3/-2 gives -98304. A zero
    // divisor yields the largest magnitude with the numerator's sign, with 0/0 counted as
    // positive, and -32768/-1 clamps to 0x7FFFFFFF.
    for (const Case& c : cases)
        EXPECT_EQ(FixedRatio(c.n, c.d), c.result) << c.n << "/" << c.d;
}
