/*
 * Builds movable-memory handles on Windows global memory: each handle is a locked header block
 * whose data field points at a second locked, zero-filled data block. WinHandleNew, Size, Resize
 * and Dispose set g_memError to 0 on entry and to an error code on failure, so it must be read
 * right after the call. Pointer blocks are single locked blocks, freed and measured through the
 * block their address maps back to. Helpers for 16-bit rectangles, a tick count and a fixed-point
 * ratio follow.
 */
#include "sdk_samples/WinMemory.h"

#include <cstdlib>
#include <cstring>

int16_t g_memError = 0;

namespace {

constexpr UINT kMovableZeroed = GMEM_MOVEABLE | GMEM_ZEROINIT;

// Returns the locked address or nullptr; a block that allocates but cannot be locked is freed at
// once so it does not leak.
void* AllocLocked(SIZE_T size) {
    HGLOBAL block = GlobalAlloc(kMovableZeroed, size);
    if (block == nullptr)
        return nullptr;
    void* p = GlobalLock(block);
    if (p == nullptr)
        GlobalFree(block);
    return p;
}

// p must be an address returned by AllocLocked: it is mapped back to its block, unlocked, then
// freed.
void FreeLocked(void* p) {
    HGLOBAL block = GlobalHandle(p);
    GlobalUnlock(block);
    GlobalFree(block);
}

} // namespace

WinHandle WinHandleNew(int32_t size) {
    g_memError = 0;
    void* header = AllocLocked(sizeof(WinHandleHeader));
    // A negative size would widen to an enormous request: treat it as out of memory.
    void* data = header != nullptr && size >= 0 ? AllocLocked(SIZE_T(int64_t(size))) : nullptr;
    // On any failure the header, if it was allocated, is freed, so no half-built handle is left.
    if (header == nullptr || data == nullptr) {
        g_memError = kMemFullError;
        if (header != nullptr)
            FreeLocked(header);
        return nullptr;
    }
    auto* h = static_cast<WinHandle>(header);
    h->data = data;
    std::memcpy(h->tag, "OTOF", 4);
    return h;
}

int64_t WinHandleSize(WinHandle h) {
    g_memError = 0;
    // The size is that of the data block as the system reports it, not of the header.
    HGLOBAL block = h != nullptr && h->data != nullptr ? GlobalHandle(h->data) : nullptr;
    if (block == nullptr) {
        g_memError = kNilHandleError;
        return 0;
    }
    return int64_t(GlobalSize(block));
}

void WinHandleResize(WinHandle h, int64_t newSize) {
    g_memError = 0;
    if (h == nullptr) {
        g_memError = kResizeNilHandleError;
        return;
    }
    // A zero-length movable block cannot be locked: reallocating to 0 would discard the
    // contents and leave no data address, so it fails like any refused resize.
    if (h->data != nullptr && newSize > 0) {
        HGLOBAL block = GlobalHandle(h->data);
        // The block is unlocked first so that the reallocation may move it; on success the new
        // locked address replaces data.
        GlobalUnlock(block);
        HGLOBAL grown = GlobalReAlloc(block, SIZE_T(newSize), kMovableZeroed);
        if (grown != nullptr) {
            void* p = GlobalLock(grown);
            if (p != nullptr) {
                h->data = p;
                return;
            }
            // A block that was reallocated but could not be locked is locked again below as the
            // handle's data.
            block = grown;
        }
        // The old block stays the handle's data, locked again.
        h->data = GlobalLock(block);
    }
    g_memError = kMemFullError;
}

void WinHandleDispose(WinHandle h) {
    g_memError = 0;
    if (h == nullptr) {
        g_memError = kNilHandleError;
        return;
    }
    if (h->data != nullptr)
        FreeLocked(h->data);
    FreeLocked(h);
}

WinHandle WinHandleDuplicate(WinHandle h) {
    if (h == nullptr)
        return nullptr;
    const auto size = int32_t(WinPtrSize(h->data));
    WinHandle copy = WinHandleNew(size);
    if (copy == nullptr)
        return nullptr;
    std::memcpy(copy->data, h->data, size_t(size));
    return copy;
}

void* WinPtrNew(int32_t size) {
    return size < 0 ? nullptr : AllocLocked(SIZE_T(size));
}
void* WinPtrAllocate(int32_t size) {
    return WinPtrNew(size);
}
void* WinPtrCreate(int32_t size) {
    return WinPtrNew(size);
}
void WinPtrDispose(void* p) {
    FreeLocked(p);
}
void WinPtrRelease(void* p) {
    WinPtrDispose(p);
}
int64_t WinPtrSize(void* p) {
    return int64_t(GlobalSize(GlobalHandle(p)));
}
void* WinGlobalLock(HGLOBAL h) {
    return GlobalLock(h);
}
BOOL WinGlobalUnlock(HGLOBAL h) {
    return GlobalUnlock(h);
}
HGLOBAL WinGlobalHandle(const void* p) {
    return GlobalHandle(p);
}
void WinNop(void*) {}

bool PointInRect(ShortPoint pt, const ShortRect* r) {
    // Half-open: a rectangle with left 0 and right 10 contains h 0 but not h 10.
    return r->left <= pt.h && pt.h < r->right && r->top <= pt.v && pt.v < r->bottom;
}

bool SetShortRect(ShortRect* r, int16_t left, int16_t top, int16_t right, int16_t bottom) {
    if (r == nullptr)
        return false;
    r->left = left;
    r->top = top;
    r->right = right;
    r->bottom = bottom;
    return true;
}

bool OffsetShortRect(ShortRect* r, int16_t dh, int16_t dv) {
    if (r == nullptr)
        return false;
    // The sum is formed in 32 bits and then cut to 16, so it wraps past the int16_t range.
    r->left = int16_t(int32_t(r->left) + dh);
    r->right = int16_t(int32_t(r->right) + dh);
    r->top = int16_t(int32_t(r->top) + dv);
    r->bottom = int16_t(int32_t(r->bottom) + dv);
    return true;
}

bool InsetShortRect(ShortRect* r, int16_t dh, int16_t dv) {
    if (r == nullptr)
        return false;
    // Each edge moves inward: left 0, right 10 and dh 2 give 2 and 8; negative values grow the
    // rectangle.
    r->top = int16_t(int32_t(r->top) + dv);
    r->bottom = int16_t(int32_t(r->bottom) - dv);
    r->left = int16_t(int32_t(r->left) + dh);
    r->right = int16_t(int32_t(r->right) - dh);
    return true;
}

uint32_t TickCount60() {
    // Seventeen milliseconds stand for one sixtieth of a second: 1000 ms gives 58 ticks.
    return uint32_t(GetTickCount()) / 17u;
}

int WinRandom() {
    return std::rand();
}

// The result is 16.16 fixed point: 1/2 gives 65536/2 = 0x8000; a zero denominator saturates by the
// numerator's sign.
int32_t FixedRatio(int16_t numerator, int16_t denominator) {
    if (denominator == 0)
        return numerator >= 0 ? 0x7FFFFFFF : int32_t(0x80000001);
    const int64_t q = (int64_t(numerator) * 65536) / denominator;
    return q > 0x7FFFFFFF ? 0x7FFFFFFF : int32_t(q); // only -32768 / -1 saturates
}
