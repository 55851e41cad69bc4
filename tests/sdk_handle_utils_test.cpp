#include <gtest/gtest.h>

#include <cstring>
#include <string>

#include "sdk_samples/HostHandleUtils.h"
#include "sdk_samples/HostTables.h"
#include "tests/support/SdkTestHost.h"

// No host handle table: every handle here is a Windows memory handle.
namespace {

const HostCallbackTable* const kNoTable = nullptr;

HostHandle Bytes(const std::string& bytes) {
    HostHandle h = NewHostHandle(kNoTable, int64_t(bytes.size()));
    std::memcpy(LockHostHandle(kNoTable, h, 1), bytes.data(), bytes.size());
    return h;
}

std::string Content(HostHandle h, size_t n) {
    return std::string(static_cast<const char*>(LockHostHandle(kNoTable, h, 1)), n);
}

} // namespace

TEST(SdkHandleUtils, AppendAndCopy) {
    HostHandle target = nullptr;
    HostHandle empty = nullptr;
    EXPECT_EQ(AppendHostHandle(kNoTable, &target, empty), 0);
    EXPECT_EQ(target, nullptr);

    HostHandle five = Bytes("vwxyz");
    EXPECT_EQ(CopyToNewHostHandle(kNoTable, &target, five), 0);
    ASSERT_NE(target, nullptr);
    EXPECT_EQ(Content(target, 5), "vwxyz");
    EXPECT_EQ(CopyToNewHostHandle(kNoTable, &target, five), -50); // already holds one
    EXPECT_EQ(AppendHostHandle(kNoTable, nullptr, five), -50);

    HostHandle ten = Bytes("0123456789");
    EXPECT_EQ(AppendHostHandle(kNoTable, &ten, five), 0);
    EXPECT_GE(GetHostHandleSize(kNoTable, ten), 15);
    EXPECT_EQ(Content(ten, 15), "0123456789vwxyz");
    for (HostHandle h : {target, five, ten})
        DisposeHostHandle(kNoTable, h);
}

TEST(SdkHandleUtils, ResourcesAndStrings) {
    testsupport::UseLinkedHost();
    int64_t size = -1;
    HostHandle h = LoadResourceToHandle(kNoTable, 0x53545220, 16990, &size);
    ASSERT_NE(h, nullptr);
    EXPECT_EQ(size, 43);
    const auto* data = static_cast<const unsigned char*>(LockHostHandle(kNoTable, h, 1));
    EXPECT_EQ(data[0], 41);
    EXPECT_EQ(std::string(reinterpret_cast<const char*>(data + 1), 41),
              "An integer is required between ^1 and ^2.");
    EXPECT_EQ(data[42], 0);
    DisposeHostHandle(kNoTable, h);

    PString s;
    LoadStringToPString(kNoTable, 16990, s);
    EXPECT_EQ(s[0], 41);
    EXPECT_STREQ(reinterpret_cast<const char*>(s + 1), "An integer is required between ^1 and ^2.");
    EXPECT_EQ(LoadResourceToHandle(kNoTable, 0x53545220, 12345, &size), nullptr);
    EXPECT_EQ(size, 0);
    EXPECT_EQ(LoadResourceToHandle(kNoTable, 0x54455354, 128, &size), nullptr); // 'TEST' #128
}

TEST(SdkHandleUtils, TextsAndVersions) {
    HostHandle ten = Bytes("0123456789");
    char buffer[4];
    CopyHostHandleToBuffer(kNoTable, ten, buffer, 4);
    EXPECT_STREQ(buffer, "012");
    char one[1] = {'x'};
    CopyHostHandleToBuffer(kNoTable, ten, one, 1);
    EXPECT_EQ(one[0], 0);

    HostHandle big = Bytes(std::string(300, 'p'));
    PString s;
    HostHandleToPString(kNoTable, big, s);
    EXPECT_EQ(s[0], 254);

    struct Case {
        std::string bytes;
        const char* text;
    } cases[] = {{std::string("\0\0\0\x07\0\0\0\0\0\0\0\x01", 12), "7.0.1"},
                 {std::string("\0\0\0\x09", 4), "9.0.0"}};
    for (const Case& c : cases) {
        HostHandle v = Bytes(c.bytes);
        HostHandleVersionText(kNoTable, v, s);
        EXPECT_EQ(std::string(reinterpret_cast<const char*>(s + 1), s[0]), c.text);
        DisposeHostHandle(kNoTable, v);
    }

    HostHandle text = CStringToHostHandle(kNoTable, "abc");
    EXPECT_EQ(Content(text, 3), "abc");
    for (HostHandle h : {ten, big, text})
        DisposeHostHandle(kNoTable, h);
}

TEST(SdkHandleUtils, StateRecordAndErrorText) {
    static int inits = 0;
    struct Record {
        StateRecordHead head;
        int32_t counter;
    };
    HostHandle state = nullptr;
    int16_t result = 5;
    int data = 0;
    auto init = [](void* r) {
        inits++;
        static_cast<Record*>(r)->counter = 100;
    };
    auto* first = static_cast<Record*>(
        LockOrCreateStateRecord(&result, &data, kNoTable, sizeof(Record), &state, init));
    ASSERT_NE(first, nullptr);
    EXPECT_EQ(result, 0);
    EXPECT_EQ(first->head.data, &data);
    first->counter++;
    result = 5;
    auto* second = static_cast<Record*>(
        LockOrCreateStateRecord(&result, &data, kNoTable, sizeof(Record), &state, init));
    EXPECT_EQ(inits, 1);
    EXPECT_EQ(result, 0);
    EXPECT_EQ(second->counter, 101);
    HostHandle tiny = nullptr; // too small for the two leading pointers
    EXPECT_EQ(LockOrCreateStateRecord(&result, &data, kNoTable, 4, &tiny, init), nullptr);
    EXPECT_EQ(tiny, nullptr);
    DisposeHostHandle(kNoTable, state);

    PString message, copy;
    CStringToPString("disk full", message);
    EXPECT_EQ(ReportErrorText(nullptr, message), -30904);
    EXPECT_EQ(ReportErrorText(copy, message), -30904);
    EXPECT_STREQ(reinterpret_cast<const char*>(copy + 1), "disk full");
}

TEST(SdkHandleUtils, DesktopPath) {
    char path[300];
    EXPECT_EQ(GetDesktopPath(path, sizeof path), 0);
    const size_t n = std::strlen(path);
    ASSERT_GT(n, 0u);
    EXPECT_EQ(path[n - 1], '\\');
    char small[8];
    std::memset(small, 'x', sizeof small);
    EXPECT_EQ(GetDesktopPath(small, 4), 0); // cut to fit, never written past
    EXPECT_EQ(std::strlen(small), 3u);
    EXPECT_EQ(small[4], 'x');
    EXPECT_EQ(GetDesktopPath(nullptr, 10), int32_t(0x5061726D));
}
