/*
 * Tests the SDK's host handle utilities: making, locking, growing, appending and copying handles,
 * loading resources and strings into them, converting texts and versions, state records, error
 * text and the desktop path. The fixture runs each test twice, once with a null table (Windows
 * memory handles) and once through the simulator's handle table. SetUp snapshots the simulator's
 * live and locked handle counts, and TearDown requires them unchanged with no recorded violations,
 * so each fixture test must dispose every handle it makes and unlock every lock it takes. The
 * later unparameterised tests copy the simulator's table with entries cleared or replaced, to show
 * that absent entries are never called and that a handle which cannot be made or locked leaves
 * everything as it was.
 */
#include <gtest/gtest.h>

#include <cstring>
#include <string>

#include "host_simulator/HostSimulator.h"
#include "sdk_samples/HostCallbackChecks.h"
#include "sdk_samples/HostHandleUtils.h"
#include "sdk_samples/HostTables.h"
#include "sdk_samples/WinMemory.h"
#include "tests/support/SdkTestHost.h"

// Every handle test runs twice: without a host handle table (Windows memory handles) and
// through the simulator's host handle table, whose handles are laid out differently.
namespace {

// The bool parameter picks the table: false passes a null table to every wrapper, true passes the
// simulator's host handle table.
class SdkHandleUtils : public ::testing::TestWithParam<bool> {
  protected:
    // The linked host is selected before the baseline counts are read, so TearDown compares counts
    // from the same host the test runs against.
    void SetUp() override {
        testsupport::UseLinkedHost();
        // before is a value member, so this is a snapshot; TearDown's after is a reference and
        // reads the counts as they stand then.
        before = hostsim::hostHandleCounts();
    }
    void TearDown() override {
        const hostsim::HandleTableCounts& after = hostsim::hostHandleCounts();
        EXPECT_EQ(after.live, before.live) << "every host handle made was disposed";
        EXPECT_EQ(after.locked, before.locked) << "every host handle locked was unlocked";
        EXPECT_TRUE(hostsim::Simulator::instance().violations().empty());
    }
    const HostCallbackTable* procs() const {
        // A null table sends every wrapper down the Windows memory path; the simulator table
        // routes the same calls through its entries.
        return GetParam() ? hostsim::hostHandleTable() : nullptr;
    }
    // Makes a handle of exactly the string's length, with no terminator added, and fills it under
    // a lock that is released at once so the locked count stays balanced for TearDown.
    HostHandle Bytes(const std::string& bytes) {
        HostHandle h = NewHostHandle(procs(), int64_t(bytes.size()));
        std::memcpy(LockHostHandle(procs(), h, 1), bytes.data(), bytes.size());
        UnlockHostHandle(procs(), h);
        return h;
    }
    // Copies exactly n bytes from the locked data, so the caller must know the handle holds at
    // least n; the lock is released before returning.
    std::string Content(HostHandle h, size_t n) {
        std::string text(static_cast<const char*>(LockHostHandle(procs(), h, 1)), n);
        UnlockHostHandle(procs(), h);
        return text;
    }
    hostsim::HandleTableCounts before;
};

// The name generator gives each run a readable suffix, so a test appears once as WindowsMemory and
// once as HostTable.
INSTANTIATE_TEST_SUITE_P(Tables, SdkHandleUtils, ::testing::Values(false, true),
                         [](const ::testing::TestParamInfo<bool>& info) {
                             return info.param ? "HostTable" : "WindowsMemory";
                         });

} // namespace

TEST_P(SdkHandleUtils, AppendAndCopy) {
    HostHandle target = nullptr;
    HostHandle empty = nullptr;
    // Appending a null source onto a null target is a successful no-op: no handle is made and the
    // target stays null.
    EXPECT_EQ(AppendHostHandle(procs(), &target, empty), 0);
    EXPECT_EQ(target, nullptr);

    HostHandle five = Bytes("vwxyz");
    // With a null target, the copy makes a new handle holding the source's five bytes.
    EXPECT_EQ(CopyToNewHostHandle(procs(), &target, five), 0);
    ASSERT_NE(target, nullptr);
    EXPECT_EQ(Content(target, 5), "vwxyz");
    EXPECT_EQ(CopyToNewHostHandle(procs(), &target, five), -50); // already holds one
    // A null pointer to the target is refused with -50 before anything is read.
    EXPECT_EQ(AppendHostHandle(procs(), nullptr, five), -50);

    HostHandle ten = Bytes("0123456789");
    EXPECT_EQ(AppendHostHandle(procs(), &ten, five), 0);
    // The size is only checked as at least 15 because Windows blocks may be rounded up; exact
    // bytes are read back through hostHandleBytes only with the host table.
    EXPECT_GE(GetHostHandleSize(procs(), ten), 15);
    if (GetParam()) {
        EXPECT_EQ(hostsim::hostHandleBytes(ten), "0123456789vwxyz");
    }
    EXPECT_EQ(Content(ten, 15), "0123456789vwxyz");
    // target, five and ten are all disposed here so TearDown finds the live count back at its
    // baseline.
    for (HostHandle h : {target, five, ten})
        DisposeHostHandle(procs(), h);
}

// Growing a handle may move its bytes (GlobalReAlloc, a host's resize): a handle appended
// to itself must be read where its bytes are after it grew, small or large.
TEST_P(SdkHandleUtils, AHandleAppendedToItselfHoldsItsBytesTwice) {
    // Runs once with 10 bytes and once with 3 << 20 = 3,145,728 bytes.
    for (size_t size : {size_t(10), size_t(3) << 20}) {
        std::string bytes(size, '\0');
        // A repeating 23-letter pattern rather than one fill byte, so bytes read from the wrong
        // place after a move show up as a mismatch.
        for (size_t i = 0; i < size; ++i)
            bytes[i] = char('a' + i % 23);
        HostHandle h = Bytes(bytes);
        // Source and target are the same handle here.
        EXPECT_EQ(AppendHostHandle(procs(), &h, h), 0) << size;
        ASSERT_GE(GetHostHandleSize(procs(), h), int64_t(2 * size)) << size;
        // EXPECT_TRUE on a comparison rather than EXPECT_EQ, so a failure does not print both
        // multi-megabyte strings.
        EXPECT_TRUE(Content(h, 2 * size) == bytes + bytes) << size << " bytes";
        DisposeHostHandle(procs(), h);
    }
}

TEST_P(SdkHandleUtils, ResourcesAndStrings) {
    int64_t size = -1;
    // Loads resource id 16990 of this type; size receives the handle's byte count and starts at -1
    // so an unwritten size is noticed.
    HostHandle h = LoadResourceToHandle(procs(), 0x53545220, 16990, &size);
    ASSERT_NE(h, nullptr);
    // 43 = one length byte + 41 text bytes + one trailing zero, matching the checks on data[0],
    // data[1..41] and data[42].
    EXPECT_EQ(size, 43);
    const auto* data = static_cast<const unsigned char*>(LockHostHandle(procs(), h, 1));
    EXPECT_EQ(data[0], 41);
    EXPECT_EQ(std::string(reinterpret_cast<const char*>(data + 1), 41),
              "An integer is required between ^1 and ^2.");
    EXPECT_EQ(data[42], 0);
    UnlockHostHandle(procs(), h);
    DisposeHostHandle(procs(), h);

    PString s;
    // The same id loaded as a PString gives a length byte of 41 followed by the text; EXPECT_STREQ
    // also relies on a zero after the text.
    LoadStringToPString(procs(), 16990, s);
    EXPECT_EQ(s[0], 41);
    EXPECT_STREQ(reinterpret_cast<const char*>(s + 1), "An integer is required between ^1 and ^2.");
    // A missing id gives null and resets size to 0 rather than leaving the 43 from the previous
    // load.
    EXPECT_EQ(LoadResourceToHandle(procs(), 0x53545220, 12345, &size), nullptr);
    EXPECT_EQ(size, 0);
    EXPECT_EQ(LoadResourceToHandle(procs(), 0x54455354, 128, &size), nullptr); // 'TEST' #128
    EXPECT_EQ(size, 0);

    // This resource has no length prefix: its five bytes are the text itself.
    h = LoadResourceToHandle(procs(), 0x4B564454, 128, &size); // 'KVDT' #128
    ASSERT_NE(h, nullptr);
    EXPECT_EQ(size, 5);
    EXPECT_EQ(Content(h, 5), "hello");
    DisposeHostHandle(procs(), h);
}

// Texts past the 32,767 bytes that CStringLength counts are measured in full: the handle
// holds the whole text, never a silent first 32,767 bytes of it.
TEST_P(SdkHandleUtils, TextHandlesHoldTheWholeText) {
    // Lengths straddle 32,767: the last length CStringLength counts and the first past it, then
    // two well beyond.
    for (const size_t n :
         {size_t(1), size_t(32767), size_t(32768), size_t(40000), size_t(100000)}) {
        std::string text(n, '\0');
        for (size_t i = 0; i < n; ++i)
            text[i] = char('a' + i % 26);
        // Built from a C string, so the handle is sized from the measured length.
        HostHandle h = CStringToHostHandle(procs(), text.c_str());
        ASSERT_NE(h, nullptr) << n;
        ASSERT_GE(GetHostHandleSize(procs(), h), int64_t(n)) << n; // Windows may round up
        if (GetParam()) {
            // With the host table the handle holds exactly n bytes: the text without its
            // terminating zero.
            EXPECT_EQ(hostsim::hostHandleBytes(h).size(), n);
        }
        EXPECT_TRUE(Content(h, n) == text) << n << " bytes";
        DisposeHostHandle(procs(), h);
    }
}

TEST_P(SdkHandleUtils, TextsAndVersions) {
    HostHandle ten = Bytes("0123456789");
    char buffer[4];
    // A 4-byte buffer takes at most 3 bytes plus a terminating zero, giving "012".
    CopyHostHandleToBuffer(procs(), ten, buffer, 4);
    EXPECT_STREQ(buffer, "012");
    char one[1] = {'x'};
    // A 1-byte buffer has room only for the terminator, so the 'x' is overwritten with zero.
    CopyHostHandleToBuffer(procs(), ten, one, 1);
    EXPECT_EQ(one[0], 0);

    HostHandle big = Bytes(std::string(300, 'p'));
    PString s;
    // 300 bytes into a PString are cut to 254, the length byte checked next.
    HostHandleToPString(procs(), big, s);
    EXPECT_EQ(s[0], 254);

    // Version handles are read as 4-byte fields, most significant byte first: 12 bytes give 7, 0
    // and 1, so "7.0.1"; a 4-byte handle gives only 9 and the missing fields read as 0, so
    // "9.0.0".
    struct Case {
        std::string bytes;
        const char* text;
    } cases[] = {{std::string("\0\0\0\x07\0\0\0\0\0\0\0\x01", 12), "7.0.1"},
                 {std::string("\0\0\0\x09", 4), "9.0.0"}};
    for (const Case& c : cases) {
        HostHandle v = Bytes(c.bytes);
        HostHandleVersionText(procs(), v, s);
        // The text is read by the PString's length byte, not by a terminator.
        EXPECT_EQ(std::string(reinterpret_cast<const char*>(s + 1), s[0]), c.text);
        DisposeHostHandle(procs(), v);
    }

    HostHandle text = CStringToHostHandle(procs(), "abc");
    EXPECT_EQ(Content(text, 3), "abc");
    for (HostHandle h : {ten, big, text})
        DisposeHostHandle(procs(), h);
}

TEST_P(SdkHandleUtils, StateRecordAndErrorText) {
    // Static so the init lambda can count calls without a capture, which a lambda passed as a
    // plain function pointer cannot have.
    static int inits;
    inits = 0;
    // The record must begin with StateRecordHead; the function sets head.data to the data pointer
    // passed on each call.
    struct Record {
        StateRecordHead head;
        int32_t counter;
    };
    HostHandle state = nullptr;
    // Preset to 5 so the test can see the function overwrite it with 0.
    int16_t result = 5;
    int data = 0;
    auto init = [](void* r) {
        inits++;
        static_cast<Record*>(r)->counter = 100;
    };
    auto* first = static_cast<Record*>(
        LockOrCreateStateRecord(&result, &data, procs(), sizeof(Record), &state, init));
    ASSERT_NE(first, nullptr);
    EXPECT_EQ(result, 0);
    EXPECT_EQ(first->head.data, &data);
    // The increment through the first pointer must be seen through the second: the existing record
    // is returned again and init is not rerun.
    first->counter++;
    result = 5;
    auto* second = static_cast<Record*>(
        LockOrCreateStateRecord(&result, &data, procs(), sizeof(Record), &state, init));
    EXPECT_EQ(inits, 1);
    EXPECT_EQ(result, 0);
    EXPECT_EQ(second->counter, 101);
    HostHandle tiny = nullptr; // too small for the two leading pointers
    // Refused with null before a handle is made, so tiny stays null.
    EXPECT_EQ(LockOrCreateStateRecord(&result, &data, procs(), 4, &tiny, init), nullptr);
    EXPECT_EQ(tiny, nullptr);
    // An existing record is locked whatever size is asked now.
    result = 5;
    int other = 0;
    auto* third =
        static_cast<Record*>(LockOrCreateStateRecord(&result, &other, procs(), 4, &state, init));
    ASSERT_NE(third, nullptr);
    EXPECT_EQ(third->counter, 101);
    EXPECT_EQ(third->head.data, &other);
    EXPECT_EQ(result, 0);
    EXPECT_EQ(inits, 1);
    DisposeHostHandle(procs(), state);

    PString message, copy;
    // ReportErrorText returns -30904 whether or not a copy buffer is given; with one, the message
    // is copied into it.
    CStringToPString("disk full", message);
    EXPECT_EQ(ReportErrorText(nullptr, message), -30904);
    EXPECT_EQ(ReportErrorText(copy, message), -30904);
    EXPECT_STREQ(reinterpret_cast<const char*>(copy + 1), "disk full");
}

TEST_P(SdkHandleUtils, DesktopPath) {
    char path[300];
    // On success the path is written with a trailing backslash and 0 is returned.
    EXPECT_EQ(GetDesktopPath(path, sizeof path), 0);
    const size_t n = std::strlen(path);
    ASSERT_GT(n, 0u);
    EXPECT_EQ(path[n - 1], '\\');
    char small[8];
    // Filled with 'x' so any byte written past the 4 allowed shows.
    std::memset(small, 'x', sizeof small);
    EXPECT_EQ(GetDesktopPath(small, 4), 0); // cut to fit, never written past
    EXPECT_EQ(std::strlen(small), 3u);
    EXPECT_EQ(small[4], 'x');
    // A null buffer gives this nonzero code instead of 0.
    EXPECT_EQ(GetDesktopPath(nullptr, 10), int32_t(0x5061726D));
}

namespace {

// A copy of the simulator's table with chosen entries cleared.
struct TableCopy {
    // The fields mirror the table's header (version, count, padding) and its first eight entries;
    // the constructor copies exactly sizeof(TableCopy) bytes from the simulator's table, so that
    // table must be at least this large.
    int16_t version;
    int16_t count;
    int32_t unused;
    void* entries[8];
    explicit TableCopy(std::initializer_list<int> cleared) {
        std::memcpy(this, hostsim::hostHandleTable(), sizeof *this);
        for (int e : cleared)
            entries[e] = nullptr;
    }
    // The copy is handed to the wrappers as if it were a host table.
    const HostCallbackTable* get() const {
        return reinterpret_cast<const HostCallbackTable*>(this);
    }
};

} // namespace

// Maps each wrapper to its entry: 0 new, 1 dispose, 2 get size, 3 set size, 4 lock, 5 unlock;
// counts is a live reference and before a copy, so called gives calls made since the test began.
TEST(SdkHostHandleTable, EachWrapperCallsItsOwnEntry) {
    testsupport::UseLinkedHost();
    const HostCallbackTable* table = hostsim::hostHandleTable();
    hostsim::HandleTableCounts& counts = hostsim::hostHandleCounts();
    const hostsim::HandleTableCounts before = counts;
    auto called = [&](int entry) { return counts.calls[entry] - before.calls[entry]; };

    // The wrappers are called with the simulator's table directly, so the calls land in its
    // counters.
    HostHandle h = NewHostHandle(table, 10);
    ASSERT_NE(h, nullptr);
    EXPECT_EQ(called(0), 1);
    auto* data = static_cast<char*>(LockHostHandle(table, h, 1));
    ASSERT_NE(data, nullptr);
    EXPECT_EQ(called(4), 1);
    std::memcpy(data, "0123456789", 10);
    UnlockHostHandle(table, h);
    EXPECT_EQ(called(5), 1);
    EXPECT_EQ(hostsim::hostHandleBytes(h), "0123456789");
    EXPECT_EQ(GetHostHandleSize(table, h), 10);
    EXPECT_EQ(called(2), 1);
    EXPECT_EQ(SetHostHandleSize(table, h, 4), 0);
    EXPECT_EQ(called(3), 1);
    EXPECT_EQ(hostsim::hostHandleBytes(h), "0123");
    EXPECT_EQ(SetHostHandleSize(table, h, -1), -108); // refused before the host sees it
    // Still 1: the refused resize did not reach entry 3.
    EXPECT_EQ(called(3), 1);
    DisposeHostHandle(table, h);
    EXPECT_EQ(called(1), 1);
    EXPECT_EQ(counts.live, before.live);
    EXPECT_EQ(counts.locked, before.locked);
    EXPECT_TRUE(hostsim::Simulator::instance().violations().empty());
}

// Entries 4 and 5 are cleared in a copy, so lock returns null and unlock does nothing, and the
// helpers that lock must stop without touching the data.
TEST(SdkHostHandleTable, MissingLockEntriesAreNeverCalled) {
    testsupport::UseLinkedHost();
    // Version 1 with entries 0 to 3 passes the table check; lock and unlock are null.
    TableCopy table({4, 5});
    const int32_t live = hostsim::hostHandleCounts().live;
    HostHandle h = NewHostHandle(table.get(), 8);
    ASSERT_NE(h, nullptr);
    // With no lock entry the wrapper answers null instead of calling through a null pointer.
    EXPECT_EQ(LockHostHandle(table.get(), h, 1), nullptr);
    UnlockHostHandle(table.get(), h);
    // The utilities built on the lock stop quietly.
    char buffer[8] = "xxxxxxx";
    CopyHostHandleToBuffer(table.get(), h, buffer, sizeof buffer);
    // The copy into the buffer stops early but still leaves an empty string, not the old
    // "xxxxxxx".
    EXPECT_EQ(buffer[0], 0);
    HostHandle state = nullptr;
    int16_t result = 0;
    // With no lock, no record is handed out and state stays null; the live-count check at the end
    // shows no handle was left behind.
    EXPECT_EQ(LockOrCreateStateRecord(&result, nullptr, table.get(), 32, &state, nullptr), nullptr);
    EXPECT_EQ(state, nullptr);
    DisposeHostHandle(table.get(), h);
    EXPECT_EQ(hostsim::hostHandleCounts().live, live);
}

namespace {

// A lock entry that locks only the one handle named here, through the simulator's own.
HostHandle g_lockable = nullptr;
// Forwards to the simulator's own lock entry, read from slot 4 of its table, only for the handle
// in g_lockable, and returns null for any other.
void* LockOnlyOne(HostHandle h, uint8_t moveHigh) {
    using Lock = void* (*)(HostHandle, uint8_t);
    return h == g_lockable
               ? reinterpret_cast<Lock>(CallbackEntry(hostsim::hostHandleTable(), 4))(h, moveHigh)
               : nullptr;
}

// Stands in for the new-handle entry and never makes one.
HostHandle NewGivesNothing(int32_t) {
    return nullptr;
}

} // namespace

// Handles made through the full table (so they hold known bytes), then appended or copied
// through a table that cannot make a handle, or cannot lock one or both: nothing may
// change, the failure is reported, and no handle of zeros may pass for the bytes.
TEST(SdkHostHandleTable, WhatCannotBeMadeOrLockedIsLeftAsItWas) {
    testsupport::UseLinkedHost();
    const HostCallbackTable* full = hostsim::hostHandleTable();
    const hostsim::HandleTableCounts before = hostsim::hostHandleCounts();
    // Source and target are filled through the full table, so their bytes are known whatever table
    // the case then uses.
    auto bytes = [&](const std::string& text) {
        HostHandle h = NewHostHandle(full, int64_t(text.size()));
        std::memcpy(LockHostHandle(full, h, 1), text.data(), text.size());
        UnlockHostHandle(full, h);
        return h;
    };
    TableCopy lockless({4, 5});
    TableCopy sourceOnly({});
    sourceOnly.entries[4] = reinterpret_cast<void*>(&LockOnlyOne);
    TableCopy makesNothing({});
    makesNothing.entries[0] = reinterpret_cast<void*>(&NewGivesNothing);
    // NewByCopy copies into a null target, NullByAppend appends onto a null target, TenBytes
    // appends onto an existing 10-byte handle.
    enum class Onto { NewByCopy, NullByAppend, TenBytes };
    struct Case {
        const char* what;
        const HostCallbackTable* table;
        Onto onto;
    } cases[] = {
        {"append, no lock at all", lockless.get(), Onto::TenBytes},
        {"copy, no lock at all", lockless.get(), Onto::NewByCopy},
        {"append, only the source locks", sourceOnly.get(), Onto::TenBytes},
        {"copy, only the source locks", sourceOnly.get(), Onto::NewByCopy},
        {"copy, no handle can be made", makesNothing.get(), Onto::NewByCopy},
        {"append onto null, no handle can be made", makesNothing.get(), Onto::NullByAppend}};
    for (const Case& c : cases) {
        HostHandle source = bytes("vwxyz");
        // Each case makes a fresh source, so g_lockable is reset here for sourceOnly to lock it
        // and nothing else.
        g_lockable = source;
        HostHandle target = c.onto == Onto::TenBytes ? bytes("0123456789") : nullptr;
        const int16_t status = c.onto == Onto::NewByCopy
                                   ? CopyToNewHostHandle(c.table, &target, source)
                                   : AppendHostHandle(c.table, &target, source);
        // Every case fails the same way, with -108.
        EXPECT_EQ(status, -108) << c.what;
        if (c.onto != Onto::TenBytes) {
            EXPECT_EQ(target, nullptr) << c.what;
        } else {
            // The existing target is neither resized with zeros nor partly written: it still holds
            // its ten bytes.
            EXPECT_EQ(hostsim::hostHandleBytes(target), "0123456789") << c.what;
            DisposeHostHandle(full, target);
        }
        EXPECT_EQ(hostsim::hostHandleBytes(source), "vwxyz") << c.what;
        DisposeHostHandle(full, source);
        // Checked each round, so a lock taken through LockOnlyOne that was never released is
        // pinned to its case.
        EXPECT_EQ(hostsim::hostHandleCounts().locked, before.locked) << c.what;
    }
    // Cleared so LockOnlyOne locks nothing after this test.
    g_lockable = nullptr;

    PString abc;
    CStringToPString("abc", abc);
    // Text handles cannot be filled without a lock, so the lockless table gives null for both C
    // strings and PStrings.
    EXPECT_EQ(CStringToHostHandle(lockless.get(), "abc"), nullptr);
    EXPECT_EQ(PStringToHostHandle(lockless.get(), abc), nullptr);
    // The same calls through the full table still make their handles.
    for (HostHandle h : {CStringToHostHandle(full, "abc"), PStringToHostHandle(full, abc)}) {
        ASSERT_NE(h, nullptr);
        EXPECT_EQ(hostsim::hostHandleBytes(h), "abc");
        DisposeHostHandle(full, h);
    }
    const hostsim::HandleTableCounts& after = hostsim::hostHandleCounts();
    EXPECT_EQ(after.live, before.live) << "every handle made on the way was disposed";
    EXPECT_EQ(after.locked, before.locked);
    EXPECT_TRUE(hostsim::Simulator::instance().violations().empty());
}

// A resource loaded into a handle that cannot be made or locked: no handle of zeros is
// handed out for the resource, and the size reported is that of what was handed out, 0.
TEST(SdkHostHandleTable, ResourcesThatCannotBeCopiedInAreNotHandedOut) {
    testsupport::UseLinkedHost();
    const HostCallbackTable* full = hostsim::hostHandleTable();
    // The copy is the baseline the live and locked counts must return to at the end.
    const hostsim::HandleTableCounts before = hostsim::hostHandleCounts();
    TableCopy lockless({4, 5});
    TableCopy makesNothing({});
    makesNothing.entries[0] = reinterpret_cast<void*>(&NewGivesNothing);
    struct Resource {
        const char* what;
        uint32_t type;
        int32_t id;
        int64_t size; // through the full table
    } resources[] = {{"string 16990", 0x53545220, 16990, 43}, {"'KVDT' #128", 0x4B564454, 128, 5}};
    for (const Resource& r : resources) {
        for (const HostCallbackTable* table : {lockless.get(), makesNothing.get()}) {
            int64_t size = -1;
            // For each crippled table the load answers null, sets size to 0 and leaves no live
            // handle behind.
            EXPECT_EQ(LoadResourceToHandle(table, r.type, r.id, &size), nullptr) << r.what;
            EXPECT_EQ(size, 0) << r.what;
            EXPECT_EQ(hostsim::hostHandleCounts().live, before.live) << r.what;
        }
        int64_t size = -1;
        HostHandle h = LoadResourceToHandle(full, r.type, r.id, &size);
        ASSERT_NE(h, nullptr) << r.what;
        EXPECT_EQ(size, r.size) << r.what;
        DisposeHostHandle(full, h);
    }
    PString s;
    // Through the lockless table the string cannot be read in, so the PString is empty.
    LoadStringToPString(lockless.get(), 16990, s);
    EXPECT_EQ(s[0], 0);
    const hostsim::HandleTableCounts& after = hostsim::hostHandleCounts();
    EXPECT_EQ(after.live, before.live);
    EXPECT_EQ(after.locked, before.locked);
    EXPECT_TRUE(hostsim::Simulator::instance().violations().empty());
}
