/*
 * Wraps the host's buffer, resource and handle callback entries in functions that check the table
 * first and, when it is missing or incomplete, return 0, null or -108 instead of calling through.
 * Handle functions fall back to the Windows memory-handle layer when the host has no handle table;
 * a HostHandle is then a WinHandle, and errors there come back through g_memError. Entries are
 * fetched by slot index with CallbackEntryAs, so each index must match the host table's layout.
 * The parameter-record functions end a read or a write, or store a handle, and dispose the handles
 * whose ownership passes to or from the host.
 */
#include "sdk_samples/HostTables.h"

#include <climits>

#include "sdk_samples/HostCallbackChecks.h"
#include "sdk_samples/WinMemory.h"

namespace {

// Buffer table entries.
using BufferAllocate = int16_t (*)(int32_t size, HostBufferID* buffer);
using BufferLock = void* (*)(HostBufferID buffer, uint8_t moveHigh);
using BufferRelease = void (*)(HostBufferID buffer);
using BufferSpace = int32_t (*)();
using BufferAllocate64 = int16_t (*)(int64_t size, HostBufferID* buffer);
using BufferSpace64 = int64_t (*)();
// Resource table entries.
using ResourceCount = int16_t (*)(int32_t type);
using ResourceGet = HostHandle (*)(int32_t type, int16_t index);
using ResourceDelete = void (*)(int32_t type, int16_t index);
using ResourceAdd = int16_t (*)(int32_t type, HostHandle data);
// Handle table entries.
using HandleNew = HostHandle (*)(int32_t size);
using HandleDispose = void (*)(HostHandle h);
using HandleSize = int32_t (*)(HostHandle h);
using HandleSetSize = int16_t (*)(HostHandle h, int32_t size);
using HandleLock = void* (*)(HostHandle h, uint8_t moveHigh);
using HandleUnlock = void (*)(HostHandle h);
// Parameter record tables.
using EndRead = int16_t (*)(void* token);
using EndWrite = int16_t (*)(void* token, HostHandle* h);
using PutHandle = int16_t (*)(uint64_t token, int32_t key, int32_t type, HostHandle h);

bool BufferOk(const HostCallbackTable* procs) {
    return BufferProcsAvailable(procs, nullptr);
}
bool ResourceOk(const HostCallbackTable* procs) {
    return ResourceProcsAvailable(procs, nullptr);
}
bool HandleOk(const HostCallbackTable* procs) {
    return HandleProcsAvailable(procs, nullptr);
}
bool ParamOk(const ParamRecord* record) {
    return ParamTablesAvailable(record, nullptr);
}

// Valid only when the host has no handle table: then every handle made here came from
// WinHandleNew.
WinHandle AsWin(HostHandle h) {
    return reinterpret_cast<WinHandle>(h);
}

// Host handle sizes travel as int32: a size that does not fit is refused rather than cut
// to a smaller block the caller would write past.
bool FitsInt32Size(int64_t size) {
    // Example: 2^31 fails and 0 passes, so a zero-size handle can still be asked for.
    return size >= 0 && size <= INT32_MAX;
}

} // namespace

int32_t GetHostBufferSpace(const HostCallbackTable* procs) {
    // Slot 4 of the buffer table. A failed check gives 0, which AllocateHostRowBuffer treats as no
    // free space.
    return BufferOk(procs) ? CallbackEntryAs<BufferSpace>(procs, 4)() : 0;
}

int64_t GetHostBufferSpace64(const HostCallbackTable* procs) {
    // The 64-bit counterpart, from slot 7.
    return BufferOk(procs) ? CallbackEntryAs<BufferSpace64>(procs, 7)() : 0;
}

int16_t AllocateHostBuffer(const HostCallbackTable* procs, int32_t size, HostBufferID* buffer) {
    *buffer = nullptr;
    if (!BufferOk(procs))
        return kHostMemFullError;
    return CallbackEntryAs<BufferAllocate>(procs, 0)(size, buffer);
}

int16_t AllocateHostBuffer64(const HostCallbackTable* procs, int64_t size, HostBufferID* buffer) {
    *buffer = nullptr;
    if (!BufferOk(procs))
        return kHostMemFullError;
    return CallbackEntryAs<BufferAllocate64>(procs, 6)(size, buffer);
}

void* LockHostBuffer(const HostCallbackTable* procs, HostBufferID buffer, uint8_t moveHigh) {
    // Slots 2 and 3 share one signature: slot 2 releases a lock and slot 3 frees the buffer.
    return BufferOk(procs) ? CallbackEntryAs<BufferLock>(procs, 1)(buffer, moveHigh) : nullptr;
}

void UnlockHostBuffer(const HostCallbackTable* procs, HostBufferID buffer) {
    if (BufferOk(procs))
        CallbackEntryAs<BufferRelease>(procs, 2)(buffer);
}

void FreeHostBuffer(const HostCallbackTable* procs, HostBufferID buffer) {
    if (BufferOk(procs))
        CallbackEntryAs<BufferRelease>(procs, 3)(buffer);
}

int16_t AllocateHostRowBuffer(const HostCallbackTable* procs, int32_t rowBytes, int16_t minRows,
                              int16_t maxRows, int16_t spaceDivisor, int16_t* rows,
                              HostBufferID* buffer) {
    *buffer = nullptr;
    // Dividing by zero has no meaning here: refuse it as a bad argument.
    if (rowBytes == 0 || spaceDivisor == 0)
        return kHostParamError;
    // Tries row counts from the cap down to minRows inclusive, one fewer each time, and returns
    // the last attempt's status. *rows is written only when a buffer was obtained. When the cap is
    // below minRows, nothing is tried and the buffer stays null.
    int16_t status = kHostNoError;
    const int32_t space = GetHostBufferSpace(procs);
    // Example: space 100,000, divisor 2, rowBytes 1,000 give fit 50; with maxRows 40, n starts at
    // 41, and the first try is 40 rows, or 40,000 bytes.
    const int32_t fit = space / spaceDivisor / rowBytes;
    int32_t n = (fit < maxRows ? fit : maxRows) + 1;
    while (*buffer == nullptr && n > minRows) {
        n--;
        // n never exceeds fit, so for positive arguments n * rowBytes stays within the reported
        // space and fits int32.
        status = AllocateHostBuffer(procs, n * rowBytes, buffer);
    }
    if (*buffer != nullptr)
        *rows = int16_t(n);
    return status;
}

// Resource slots 0 to 3 are count, get, delete and add.
int16_t CountHostResources(const HostCallbackTable* procs, int32_t type) {
    return ResourceOk(procs) ? CallbackEntryAs<ResourceCount>(procs, 0)(type) : 0;
}

HostHandle GetHostResource(const HostCallbackTable* procs, int32_t type, int16_t index) {
    return ResourceOk(procs) ? CallbackEntryAs<ResourceGet>(procs, 1)(type, index) : nullptr;
}

void DeleteHostResource(const HostCallbackTable* procs, int32_t type, int16_t index) {
    if (ResourceOk(procs))
        CallbackEntryAs<ResourceDelete>(procs, 2)(type, index);
}

int16_t AddHostResource(const HostCallbackTable* procs, int32_t type, HostHandle data) {
    // Adding reports -108 when the resource table is unusable, as the buffer allocators do.
    return ResourceOk(procs) ? CallbackEntryAs<ResourceAdd>(procs, 3)(type, data)
                             : kHostMemFullError;
}

HostHandle NewHostHandle(const HostCallbackTable* procs, int64_t size) {
    const bool host = HandleOk(procs);
    // An oversized request gives null. g_memError is set only on the Windows path, where callers
    // read failures from it, as SetHostHandleSize does after WinHandleResize.
    if (!FitsInt32Size(size)) {
        if (!host)
            g_memError = kMemFullError;
        return nullptr;
    }
    if (host)
        return CallbackEntryAs<HandleNew>(procs, 0)(int32_t(size));
    return reinterpret_cast<HostHandle>(WinHandleNew(int32_t(size)));
}

void DisposeHostHandle(const HostCallbackTable* procs, HostHandle h) {
    // The table check decides which layer frees the handle, so a handle must be disposed under the
    // same table it was made with.
    if (HandleOk(procs))
        CallbackEntryAs<HandleDispose>(procs, 1)(h);
    else
        WinHandleDispose(AsWin(h));
}

int64_t GetHostHandleSize(const HostCallbackTable* procs, HostHandle h) {
    if (HandleOk(procs))
        return int64_t(CallbackEntryAs<HandleSize>(procs, 2)(h));
    return WinHandleSize(AsWin(h));
}

// Returns the host entry's status or, on the Windows path, the g_memError that WinHandleResize
// leaves.
int16_t SetHostHandleSize(const HostCallbackTable* procs, HostHandle h, int64_t size) {
    const bool host = HandleOk(procs);
    if (!FitsInt32Size(size)) {
        if (!host)
            g_memError = kMemFullError;
        return kHostMemFullError;
    }
    if (host)
        return CallbackEntryAs<HandleSetSize>(procs, 3)(h, int32_t(size));
    WinHandleResize(AsWin(h), size);
    return g_memError;
}

// The table check does not require the lock and unlock entries: a usable table may
// leave them null, and then its handles cannot be locked here.
void* LockHostHandle(const HostCallbackTable* procs, HostHandle h, uint8_t moveHigh) {
    if (HandleOk(procs)) {
        auto lock = CallbackEntryAs<HandleLock>(procs, 4);
        return lock != nullptr ? lock(h, moveHigh) : nullptr;
    }
    // On the Windows path the data pointer is returned directly, and a null handle gives null.
    return h != nullptr ? AsWin(h)->data : nullptr;
}

void UnlockHostHandle(const HostCallbackTable* procs, HostHandle h) {
    if (HandleOk(procs)) {
        auto unlock = CallbackEntryAs<HandleUnlock>(procs, 5);
        if (unlock != nullptr)
            unlock(h);
    }
    // A WinHandle's data stays locked for its whole life.
}

// The record and both its tables are checked first, as every other wrapper checks its
// table: a record without them is refused rather than called through.
int16_t EndHandleRead(ParamRecord* record, const HostCallbackTable* procs, void** token) {
    if (!ParamOk(record) || token == nullptr)
        return kHostParamError;
    // Slot 1 of the long table ends the read. The record's handle and the token are then disposed
    // and cleared, whatever status the host gave.
    const int16_t status = CallbackEntryAs<EndRead>(record->longTable, 1)(*token);
    DisposeHostHandle(procs, record->handle);
    record->handle = nullptr;
    *token = nullptr;
    return status;
}

int16_t EndHandleWrite(ParamRecord* record, const HostCallbackTable* procs, void** token) {
    if (!ParamOk(record) || token == nullptr)
        return kHostParamError;
    // The record's old handle is disposed before the host hands back the written one, which
    // replaces it. pending and the token are cleared even when the host fails.
    if (record->handle != nullptr)
        DisposeHostHandle(procs, record->handle);
    HostHandle written = nullptr;
    // The host's failure (out of memory, say) means what was written is lost: the caller
    // hears of it, as from the end of a read.
    const int16_t status = CallbackEntryAs<EndWrite>(record->shortTable, 1)(*token, &written);
    record->handle = written;
    record->pending = 0;
    *token = nullptr;
    return status;
}

int16_t PutHandleEntry(ParamRecord* record, const HostCallbackTable* procs, uint64_t token,
                       int32_t key, int32_t type, HostHandle* h) {
    if (!ParamOk(record) || h == nullptr)
        return kHostParamError;
    // Slot 11 of the short table stores *h. Only on success is *h disposed and nulled here, so
    // after a failure the caller still owns it.
    const int16_t status = CallbackEntryAs<PutHandle>(record->shortTable, 11)(token, key, type, *h);
    if (status == kHostNoError) {
        DisposeHostHandle(procs, *h);
        *h = nullptr;
    }
    return status;
}

bool ParamRecordFlagSet(const ParamRecord* record) {
    // record must be non-null; it is not checked here.
    return record->flag == 1;
}
