// The host's handle callback table, on handles of the simulator's own layout.
#include <cstring>
#include <string>
#include <vector>

#include "host_simulator/HostSimulator.h"

namespace hostsim {

namespace {

// Deliberately not a pointer to the data: a tag and the size come first, so a caller
// that dereferences the handle as if it were its own kind gets the tag, not the bytes.
struct TableHandle {
    uint32_t tag = 0x484E444C; // 'HNDL'
    int32_t lockCount = 0;
    std::vector<char> bytes;
};

constexpr int16_t kMemFull = -108;
constexpr int16_t kNilHandle = -109;

HandleTableCounts& counts() {
    static HandleTableCounts c;
    return c;
}

void enter(const char* name, int entry) {
    Simulator::instance().checkThread(name);
    counts().calls[entry]++;
}

TableHandle* of(HostHandle h) {
    auto* t = reinterpret_cast<TableHandle*>(h);
    return t != nullptr && t->tag == 0x484E444C ? t : nullptr;
}

HostHandle tNew(int32_t size) {
    enter("handletable.New", 0);
    if (size < 0)
        return nullptr;
    auto* t = new TableHandle;
    t->bytes.assign(size_t(size), 0);
    counts().live++;
    return reinterpret_cast<HostHandle>(t);
}
void tDispose(HostHandle h) {
    enter("handletable.Dispose", 1);
    TableHandle* t = of(h);
    if (t == nullptr)
        return;
    counts().locked -= t->lockCount > 0 ? 1 : 0;
    t->tag = 0;
    counts().live--;
    delete t;
}
int32_t tSize(HostHandle h) {
    enter("handletable.GetSize", 2);
    TableHandle* t = of(h);
    return t != nullptr ? int32_t(t->bytes.size()) : 0;
}
int16_t tSetSize(HostHandle h, int32_t size) {
    enter("handletable.SetSize", 3);
    TableHandle* t = of(h);
    if (t == nullptr)
        return kNilHandle;
    if (size < 0)
        return kMemFull;
    t->bytes.resize(size_t(size), 0);
    return 0;
}
void* tLock(HostHandle h, uint8_t) {
    enter("handletable.Lock", 4);
    TableHandle* t = of(h);
    if (t == nullptr)
        return nullptr;
    if (t->lockCount++ == 0)
        counts().locked++;
    // An empty handle still has an address, as a host's does.
    static char empty = 0;
    return t->bytes.empty() ? &empty : t->bytes.data();
}
void tUnlock(HostHandle h) {
    enter("handletable.Unlock", 5);
    TableHandle* t = of(h);
    if (t != nullptr && t->lockCount > 0 && --t->lockCount == 0)
        counts().locked--;
}

struct Table {
    int16_t version = 1;
    int16_t count = 8;
    int32_t unused = 0;
    void* entries[8] = {reinterpret_cast<void*>(&tNew),
                        reinterpret_cast<void*>(&tDispose),
                        reinterpret_cast<void*>(&tSize),
                        reinterpret_cast<void*>(&tSetSize),
                        reinterpret_cast<void*>(&tLock),
                        reinterpret_cast<void*>(&tUnlock),
                        nullptr,
                        nullptr};
};

} // namespace

const HostCallbackTable* hostHandleTable() {
    static Table table;
    return reinterpret_cast<const HostCallbackTable*>(&table);
}

HandleTableCounts& hostHandleCounts() {
    return counts();
}

std::string hostHandleBytes(HostHandle handle) {
    TableHandle* t = of(handle);
    return t != nullptr ? std::string(t->bytes.begin(), t->bytes.end()) : std::string();
}

} // namespace hostsim
