/*
 * Tests the host-table checks, the alerts shown when a table is missing or too new, the row-buffer
 * allocation search, the Windows memory fallback for handles, the colour helpers, text handles
 * made through the handle suite, and the wrappers that call a parameter record's two tables.
 * Tables are built from a local Table whose 20 entries all start non-null, so a check fails only
 * on a cleared entry, the version or the count; chosen entries are replaced with stubs that record
 * their calls in globals. g_requests, g_calls, g_tokenSeen and g_endWriteStatus are shared by the
 * tests, so each test resets the ones it reads before calling, and g_endWriteStatus is put back to
 * 0 after use.
 */
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "host_sdk/SuiteHolder.h"
#include "host_simulator/HostSimulator.h"
#include "sdk_samples/ColorServices.h"
#include "sdk_samples/HandleTexts.h"
#include "sdk_samples/HostCallbackChecks.h"
#include "sdk_samples/HostTables.h"
#include "sdk_samples/WinMemory.h"
#include "tests/support/SdkTestHost.h"

namespace {

// A callback table with room for 20 entries, each set to a dummy unless cleared.
struct Table {
    // Laid out as version, count, a 32-bit pad and 20 entries, so get() can pass it as a host
    // table; every entry starts as AlwaysTrue and is therefore non-null.
    int16_t version;
    int16_t count;
    int32_t unused = 0;
    void* entries[20];
    Table(int16_t v, int16_t c) : version(v), count(c) {
        for (void*& e : entries)
            e = reinterpret_cast<void*>(&AlwaysTrue);
    }
    const HostCallbackTable* get() const {
        return reinterpret_cast<const HostCallbackTable*>(this);
    }
};

// Sizes asked of RefuseAllocate, in call order.
std::vector<int32_t> g_requests;
// Records the size, hands back a null buffer and fails with -108, so the allocator keeps trying
// smaller sizes.
int16_t RefuseAllocate(int32_t size, HostBufferID* buffer) {
    g_requests.push_back(size);
    *buffer = nullptr;
    return -108;
}
// Reports 10,000 bytes of buffer space to the allocator.
int32_t Space10000() {
    return 10000;
}

} // namespace

// From the cases: the buffer check passes version 2 with count 8, and fails on count 7, version 1
// or a null entry 5; only version 3 fails with newer set.
TEST(SdkHostTables, TableChecks) {
    struct Case {
        const char* what;
        Table table;
        int clear; // entry set to null, -1 for none
        bool ok;
        bool newer;
    } cases[] = {
        {"buffer v2 count 8", Table(2, 8), -1, true, false},
        {"buffer v2 count 7", Table(2, 7), -1, false, false},
        {"buffer v3", Table(3, 8), -1, false, true},
        {"buffer entry 5 null", Table(2, 8), 5, false, false},
        {"buffer v1", Table(1, 8), -1, false, false},
    };
    // Taken by non-const reference because a case may clear an entry in its own table.
    for (Case& c : cases) {
        if (c.clear >= 0)
            c.table.entries[c.clear] = nullptr;
        // Reset each round, so a newer flag left from an earlier case cannot pass a later one.
        bool newer = false;
        EXPECT_EQ(BufferProcsAvailable(c.table.get(), &newer), c.ok) << c.what;
        EXPECT_EQ(newer, c.newer) << c.what;
    }
    Table handles(1, 8);
    handles.entries[4] = handles.entries[5] = nullptr; // lock and unlock are not required
    // A null newer pointer is accepted by the checks.
    EXPECT_TRUE(HandleProcsAvailable(handles.get(), nullptr));
    EXPECT_FALSE(BufferProcsAvailable(nullptr, nullptr));
    EXPECT_TRUE(ResourceProcsAvailable(Table(3, 4).get(), nullptr));
    EXPECT_TRUE(ThreeEntryTableAvailable(Table(1, 3).get(), nullptr));
    EXPECT_FALSE(TwoEntryTableAvailable(Table(1, 1).get(), nullptr));

    // Version 0 tables with counts 18 and 16 pass together; raising the short table to version 1
    // fails the pair and sets newer.
    Table longTable(0, 18), shortTable(0, 16);
    ParamRecord record{};
    record.longTable = reinterpret_cast<HostCallbackTable*>(&longTable);
    record.shortTable = reinterpret_cast<HostCallbackTable*>(&shortTable);
    EXPECT_TRUE(ParamTablesAvailable(&record, nullptr));
    shortTable.version = 1;
    bool newer = false;
    EXPECT_FALSE(ParamTablesAvailable(&record, &newer));
    EXPECT_TRUE(newer);
}

TEST(SdkHostTables, RequireShowsTheNeededVersion) {
    testsupport::UseLinkedHost();
    // The driver collects the alert texts shown; finish returns them in order.
    testsupport::DialogDriver driver(nullptr, 3);
    // A version 3 table, a null table and a null entry check each show one alert and return false.
    EXPECT_FALSE(RequireBufferProcs(Table(3, 8).get()));
    EXPECT_FALSE(RequireBufferProcs(nullptr));
    EXPECT_FALSE(RequireEntryV252(nullptr));
    const std::vector<std::string> seen = driver.finish();
    ASSERT_EQ(seen.size(), 3u);
    EXPECT_NE(seen[0].find("This plug-in is incompatible with this version of the host program."),
              std::string::npos);
    EXPECT_NE(seen[1].find("This plug-in requires Adobe Photoshop?2.5 or later functionality."),
              std::string::npos);
    EXPECT_NE(seen[2].find("Photoshop?2.5.2 or later"), std::string::npos);
    EXPECT_TRUE(RequireBufferProcs(Table(2, 8).get())); // passes without an alert
}

TEST(SdkHostTables, RowBufferTriesFromTheFitDownToTheMinimum) {
    Table buffers(2, 8);
    buffers.entries[0] = reinterpret_cast<void*>(&RefuseAllocate);
    buffers.entries[4] = reinterpret_cast<void*>(&Space10000);
    g_requests.clear();
    int16_t rows = -1;
    HostBufferID buffer = reinterpret_cast<HostBufferID>(1);
    // 100 bytes per row, trying from 40 rows down to 1: the requests run 4000 (100 × 40) down to
    // 100 (100 × 1), one per row count, 40 in all; every one is refused, so -108 comes back, the
    // buffer ends null and rows is left at -1.
    EXPECT_EQ(AllocateHostRowBuffer(buffers.get(), 100, 1, 40, 2, &rows, &buffer), -108);
    EXPECT_EQ(buffer, nullptr);
    EXPECT_EQ(rows, -1);
    ASSERT_EQ(g_requests.size(), 40u);
    EXPECT_EQ(g_requests.front(), 4000);
    EXPECT_EQ(g_requests.back(), 100);
    // A fit below the minimum tries nothing.
    g_requests.clear();
    EXPECT_EQ(AllocateHostRowBuffer(buffers.get(), 100, 60, 80, 2, &rows, &buffer), 0);
    EXPECT_TRUE(g_requests.empty());
    // Zero bytes per row is refused with -50 before anything is asked.
    EXPECT_EQ(AllocateHostRowBuffer(buffers.get(), 0, 1, 40, 2, &rows, &buffer), -50);
    // With a null table no buffer can be allocated and the space reported is 0.
    EXPECT_EQ(AllocateHostBuffer(nullptr, 10, &buffer), -108);
    EXPECT_EQ(GetHostBufferSpace(nullptr), 0);
}

TEST(SdkHostTables, HandlesFallBackToWindowsMemory) {
    HostHandle h = NewHostHandle(nullptr, 10);
    ASSERT_NE(h, nullptr);
    auto* data = static_cast<char*>(LockHostHandle(nullptr, h, 1));
    // With a null table the handle is a WinHandle and a lock returns its data block directly.
    EXPECT_EQ(data, reinterpret_cast<WinHandle>(h)->data);
    std::memcpy(data, "abcdefghij", 10);
    // Growing to 20 keeps the first ten bytes, checked next.
    EXPECT_EQ(SetHostHandleSize(nullptr, h, 20), 0);
    EXPECT_GE(GetHostHandleSize(nullptr, h), 20);
    EXPECT_EQ(std::memcmp(LockHostHandle(nullptr, h, 1), "abcdefghij", 10), 0);
    // Sizes beyond 32 bits are refused, not cut down to a small block.
    EXPECT_EQ(SetHostHandleSize(nullptr, h, (int64_t(1) << 32) + 5), -108);
    EXPECT_GE(GetHostHandleSize(nullptr, h), 20);
    // A new handle beyond 32 bits is refused the same way, with null.
    EXPECT_EQ(NewHostHandle(nullptr, (int64_t(1) << 32) + 10), nullptr);
    // A resize to 0 fails and leaves the handle as it was: same block, size and bytes.
    void* const block = reinterpret_cast<WinHandle>(h)->data;
    const int64_t size = GetHostHandleSize(nullptr, h);
    EXPECT_EQ(SetHostHandleSize(nullptr, h, 0), -108);
    // A failed resize leaves its error in g_memError; the dispose below sets it back to 0.
    EXPECT_EQ(g_memError, -108);
    EXPECT_EQ(reinterpret_cast<WinHandle>(h)->data, block);
    EXPECT_EQ(GetHostHandleSize(nullptr, h), size);
    EXPECT_EQ(std::memcmp(LockHostHandle(nullptr, h, 1), "abcdefghij", 10), 0);
    DisposeHostHandle(nullptr, h);
    EXPECT_EQ(g_memError, 0);
}

TEST(SdkHostTables, ColourHelpers) {
    int16_t out[4];
    const int16_t eight[4] = {0, 1, 128, 255};
    // 8 to 16 bits multiplies by 256: 1 becomes 256, 128 becomes 32768, 255 becomes 65280.
    EXPECT_EQ(ColorComponents8To16(out, eight), 0);
    EXPECT_EQ(uint16_t(out[0]), 0);
    EXPECT_EQ(uint16_t(out[1]), 256);
    EXPECT_EQ(uint16_t(out[2]), 32768);
    EXPECT_EQ(uint16_t(out[3]), 65280);
    const int16_t sixteen[4] = {int16_t(-1), 256, 255, 0};
    // 16 to 8 bits keeps the high byte: 65535 (int16_t -1) becomes 255, 256 becomes 1, 255 becomes
    // 0.
    EXPECT_EQ(ColorComponents16To8(out, sixteen), 0);
    EXPECT_EQ(out[0], 255);
    EXPECT_EQ(out[1], 1);
    EXPECT_EQ(out[2], 0);
    // A null output gives -1715, and ConvertColor with no procedure gives -30900.
    EXPECT_EQ(ColorComponents16To8(nullptr, sixteen), -1715);
    EXPECT_EQ(ConvertColor(nullptr, 0, 1, out), -30900);

    // Static so the captureless lambda can record the request and still convert to the procedure
    // pointer the helpers take.
    static ColorRequest seen;
    auto invert = [](ColorRequest* r) -> int16_t {
        seen = *r;
        for (int16_t& c : r->components)
            c = int16_t(255 - c);
        r->resultSpace = 3;
        return 0;
    };
    int16_t colour[4] = {1, 2, 3, 4};
    // ConvertColor sends a request with size 56, selector 1 and the two spaces as given; invert
    // turns colour[0] from 1 into 254.
    EXPECT_EQ(ConvertColor(invert, 2, 5, colour), 0);
    EXPECT_EQ(seen.size, 56);
    EXPECT_EQ(seen.selector, 1);
    EXPECT_EQ(seen.sourceSpace, 2);
    EXPECT_EQ(seen.resultSpace, 5);
    EXPECT_EQ(colour[0], 254);
    int16_t space = 7;
    // RequestColor sends selector 0 with the parameter and the current space, then writes the
    // callback's resultSpace, 3, back to space; inverting again returns colour[0] to 1.
    EXPECT_EQ(RequestColor(invert, 99, &space, colour), 0);
    EXPECT_EQ(seen.selector, 0);
    EXPECT_EQ(seen.parameter, 99);
    EXPECT_EQ(seen.sourceSpace, 7);
    EXPECT_EQ(space, 3);
    EXPECT_EQ(colour[0], 1);

    // Modes 7, 14, 18 and -1 keep the 9 channels passed in and have no colour space (-1); mode 2
    // gives 3 channels and no space, mode 3 gives 3 and space 0, mode 4 gives 4 and space 2.
    struct Mode {
        int16_t mode, channels, space;
    } modes[] = {{7, 9, -1}, {14, 9, -1}, {18, 9, -1}, {-1, 9, -1},
                 {2, 3, -1}, {3, 3, 0},   {4, 4, 2}};
    for (const Mode& m : modes) {
        EXPECT_EQ(ModeChannelCount(m.mode, 9), m.channels) << m.mode;
        EXPECT_EQ(ModeColorSpace(m.mode), m.space) << m.mode;
    }
}

TEST(SdkHostTables, HandleTexts) {
    testsupport::UseLinkedHost();
    hostsim::Simulator& sim = hostsim::Simulator::instance();
    const int32_t before = sim.liveHandles;
    HostHandle h = nullptr;
    // The text handle is made through the handle suite, not the table wrappers, so the simulator's
    // liveHandles is what must balance.
    CStringToHandle("abc", &h);
    ASSERT_NE(h, nullptr);
    char buffer[5];
    std::memset(buffer, 'x', sizeof buffer);
    // A 5-byte buffer holds "abc" with its terminator.
    HandleToCString(h, buffer, 5);
    EXPECT_STREQ(buffer, "abc");
    char small[4] = {'x', 'x', 'x', 'x'};
    // With a 4-byte buffer the result is the empty string.
    HandleToCString(h, small, 4);
    EXPECT_EQ(small[0], 0);
    HandleToCString(h, small, 0); // no room: nothing written
    EXPECT_EQ(small[1], 'x');
    sPSHandle->Dispose(h);
    EXPECT_EQ(sim.liveHandles, before);
    EXPECT_TRUE(sim.violations().empty());
}

namespace {

// The simulator's Handle suite with a lock that never gives an address.
void LockGivesNothing(HostHandle, HostBoolean, char** address, HostBoolean* oldLock) {
    *address = nullptr;
    // Callers may pass no old-lock pointer, so it is written only when given.
    if (oldLock != nullptr)
        *oldLock = 0;
}

} // namespace

// A handle the host makes but cannot lock holds zeros, not the text: it is disposed of and
// the caller gets null, never a handle that passes for "hello".
TEST(SdkHostTables, TextHandleThatCannotBeLockedIsNotHandedOut) {
    testsupport::UseLinkedHost();
    hostsim::Simulator& sim = hostsim::Simulator::instance();
    const int32_t before = sim.liveHandles;
    // The suite is loaded so its procedures can be copied; only SetLock is replaced in the copy.
    sPSHandle.Load();
    const PSHandleProcs* real = sPSHandle.suite;
    PSHandleProcs lockless = *real;
    lockless.SetLock = &LockGivesNothing;
    // The lockless copy is installed only for the one call and the real suite is put back before
    // any check, since lockless lives on this stack frame.
    sPSHandle.suite = &lockless;
    // Preset to a non-null value so the test can see the call set it to null.
    HostHandle h = reinterpret_cast<HostHandle>(uintptr_t(1));
    CStringToHandle("hello", &h);
    sPSHandle.suite = real;
    EXPECT_EQ(h, nullptr);
    // The handle that was made but could not be filled was disposed, so the live count is back at
    // its baseline.
    EXPECT_EQ(sim.liveHandles, before) << "the handle made was disposed";
    CStringToHandle("hello", &h); // the same text through the whole suite
    ASSERT_NE(h, nullptr);
    char text[8];
    HandleToCString(h, text, sizeof text);
    EXPECT_STREQ(text, "hello");
    sPSHandle->Dispose(h);
    EXPECT_EQ(sim.liveHandles, before);
    EXPECT_TRUE(sim.violations().empty());
}

namespace {

// The record's table entries, noting what they were called with.
void* g_tokenSeen = nullptr;
int g_calls = 0;
// Notes the token and returns 7, which EndHandleRead must pass on unchanged.
int16_t EndReadEntry(void* token) {
    g_tokenSeen = token;
    ++g_calls;
    return 7;
}
// Set by the test to the status the end-of-write entry returns.
int16_t g_endWriteStatus = 0; // what the end-of-write entry answers
// Notes the token, gives back a new 3-byte Windows memory handle and returns g_endWriteStatus.
int16_t EndWriteEntry(void* token, HostHandle* h) {
    g_tokenSeen = token;
    ++g_calls;
    *h = NewHostHandle(nullptr, 3);
    return g_endWriteStatus;
}
// The token arrives as uint64_t and is kept as a pointer so it compares with the others.
int16_t PutHandleEntryOk(uint64_t token, int32_t, int32_t, HostHandle) {
    g_tokenSeen = reinterpret_cast<void*>(uintptr_t(token));
    ++g_calls;
    return 0;
}

// A record with both tables, entries 1 (and 11 of the short one) doing the work.
struct Record {
    Table longTable{0, 18};
    Table shortTable{0, 16};
    ParamRecord record{};
    Record() {
        longTable.entries[1] = reinterpret_cast<void*>(&EndReadEntry);
        shortTable.entries[1] = reinterpret_cast<void*>(&EndWriteEntry);
        shortTable.entries[11] = reinterpret_cast<void*>(&PutHandleEntryOk);
        record.longTable = reinterpret_cast<HostCallbackTable*>(&longTable);
        record.shortTable = reinterpret_cast<HostCallbackTable*>(&shortTable);
    }
};

} // namespace

TEST(SdkHostTables, RecordWrappersCallTheirEntries) {
    Record r;
    void* token = reinterpret_cast<void*>(uintptr_t(0x77));
    r.record.handle = NewHostHandle(nullptr, 4);
    g_calls = 0;
    // The read end passes the token to long entry 1, returns its 7, disposes the record's handle
    // and clears both the handle and the token.
    EXPECT_EQ(EndHandleRead(&r.record, nullptr, &token), 7);
    EXPECT_EQ(g_tokenSeen, reinterpret_cast<void*>(uintptr_t(0x77)));
    EXPECT_EQ(r.record.handle, nullptr);
    EXPECT_EQ(token, nullptr);

    token = reinterpret_cast<void*>(uintptr_t(0x78));
    r.record.pending = 1;
    // The write end takes the handle the entry returned, clears pending and spends the token.
    EXPECT_EQ(EndHandleWrite(&r.record, nullptr, &token), 0);
    EXPECT_EQ(g_tokenSeen, reinterpret_cast<void*>(uintptr_t(0x78)));
    EXPECT_NE(r.record.handle, nullptr); // the handle the table wrote
    EXPECT_EQ(r.record.pending, 0);
    EXPECT_EQ(token, nullptr);
    DisposeHostHandle(nullptr, r.record.handle);

    HostHandle entry = NewHostHandle(nullptr, 2);
    // Short entry 11 gets the token 0x79; the entry handle is handed over, disposed and set to
    // null.
    EXPECT_EQ(PutHandleEntry(&r.record, nullptr, 0x79, 1, 2, &entry), 0);
    EXPECT_EQ(g_tokenSeen, reinterpret_cast<void*>(uintptr_t(0x79)));
    EXPECT_EQ(entry, nullptr); // handed over and disposed
    // Three calls, one through each entry.
    EXPECT_EQ(g_calls, 3);
}

// The host's end of a write may fail (out of memory, a full disk): the caller must hear
// of it, or the parameters it wrote are lost without a word. The record is left as after
// any end of a write: the handle the entry gave, nothing pending, the token spent.
TEST(SdkHostTables, EndOfWritePassesTheHostsStatusOn) {
    // Covers success, two negative statuses and a positive one, each of which must reach the
    // caller.
    for (const int16_t status : {int16_t(0), int16_t(-108), int16_t(-1), int16_t(1)}) {
        Record r;
        r.record.handle = NewHostHandle(nullptr, 4);
        r.record.pending = 1;
        void* token = reinterpret_cast<void*>(uintptr_t(0x78));
        g_endWriteStatus = status;
        g_calls = 0;
        // Whatever the status, the record ends the same way as after a successful write.
        EXPECT_EQ(EndHandleWrite(&r.record, nullptr, &token), status);
        EXPECT_EQ(g_calls, 1) << status;
        EXPECT_NE(r.record.handle, nullptr) << status;
        EXPECT_EQ(r.record.pending, 0) << status;
        EXPECT_EQ(token, nullptr) << status;
        DisposeHostHandle(nullptr, r.record.handle);
    }
    g_endWriteStatus = 0;
}

// A record without its tables, or with tables the check refuses, is never called
// through: each wrapper answers -50 and leaves the record, the token and the handle.
TEST(SdkHostTables, RecordWrappersRefuseARecordWithoutItsTables) {
    // Each case spoils one thing: a table pointer, a needed entry, a short table count of 11 that
    // does not reach entry 11, or record version 1.
    struct Case {
        const char* what;
        void (*spoil)(Record&);
    } cases[] = {
        {"no tables", [](Record& r) { r.record.longTable = r.record.shortTable = nullptr; }},
        {"no long table", [](Record& r) { r.record.longTable = nullptr; }},
        {"no short table", [](Record& r) { r.record.shortTable = nullptr; }},
        {"long entry 1 null", [](Record& r) { r.longTable.entries[1] = nullptr; }},
        {"short entry 1 null", [](Record& r) { r.shortTable.entries[1] = nullptr; }},
        {"short entry 11 null", [](Record& r) { r.shortTable.entries[11] = nullptr; }},
        {"short table too short", [](Record& r) { r.shortTable.count = 11; }},
        {"newer record", [](Record& r) { r.record.version = 1; }},
    };
    for (const Case& c : cases) {
        Record r;
        c.spoil(r);
        HostHandle kept = NewHostHandle(nullptr, 4);
        r.record.handle = kept;
        r.record.pending = 1;
        void* token = reinterpret_cast<void*>(uintptr_t(0x55));
        HostHandle entry = NewHostHandle(nullptr, 2);
        g_calls = 0;
        EXPECT_EQ(EndHandleRead(&r.record, nullptr, &token), -50) << c.what;
        EXPECT_EQ(EndHandleWrite(&r.record, nullptr, &token), -50) << c.what;
        EXPECT_EQ(PutHandleEntry(&r.record, nullptr, 0x55, 1, 2, &entry), -50) << c.what;
        // No entry is called for any spoiled record, and handle, pending, token and entry are all
        // left as they were.
        EXPECT_EQ(g_calls, 0) << c.what;
        EXPECT_EQ(r.record.handle, kept) << c.what;
        EXPECT_EQ(r.record.pending, 1) << c.what;
        EXPECT_EQ(token, reinterpret_cast<void*>(uintptr_t(0x55))) << c.what;
        EXPECT_NE(entry, nullptr) << c.what;
        DisposeHostHandle(nullptr, kept);
        DisposeHostHandle(nullptr, entry);
    }
    void* token = nullptr;
    HostHandle entry = nullptr;
    // A null record is refused with -50 by all three wrappers.
    EXPECT_EQ(EndHandleRead(nullptr, nullptr, &token), -50);
    EXPECT_EQ(EndHandleWrite(nullptr, nullptr, &token), -50);
    EXPECT_EQ(PutHandleEntry(nullptr, nullptr, 0, 1, 2, &entry), -50);
}
