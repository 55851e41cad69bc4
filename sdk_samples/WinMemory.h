// The classic movable-memory model on Windows global memory: a handle is the address of
// a locked header whose first field points to the locked data block, so one dereference
// yields the data. Also pointer blocks, 16-bit rectangles, ticks and a fixed-point ratio.
#pragma once

#include <windows.h>

#include <cstdint>

struct WinHandleHeader {
    void* data;
    char tag[4]; // "OTOF"
};
using WinHandle = WinHandleHeader*;

// Outcome of the last WinHandleNew/Size/Resize/Dispose: 0, -108, -109 or -111.
extern int16_t g_memError;

constexpr int16_t kMemFullError = -108;
constexpr int16_t kNilHandleError = -109;
constexpr int16_t kResizeNilHandleError = -111;

WinHandle WinHandleNew(int32_t size);
int64_t WinHandleSize(WinHandle h);
void WinHandleResize(WinHandle h, int64_t newSize);
void WinHandleDispose(WinHandle h);
WinHandle WinHandleDuplicate(WinHandle h);

void* WinPtrNew(int32_t size);
void* WinPtrAllocate(int32_t size);
void* WinPtrCreate(int32_t size);
void WinPtrDispose(void* p);
void WinPtrRelease(void* p);
int64_t WinPtrSize(void* p);
void* WinGlobalLock(HGLOBAL h);
BOOL WinGlobalUnlock(HGLOBAL h);
HGLOBAL WinGlobalHandle(const void* p);
void WinNop(void* p);

struct ShortRect {
    int16_t top;
    int16_t left;
    int16_t bottom;
    int16_t right;
};

// Passed by value as one 32-bit value: v in the low half, h in the high half.
struct ShortPoint {
    int16_t v;
    int16_t h;
};

bool PointInRect(ShortPoint pt, const ShortRect* r);
bool SetShortRect(ShortRect* r, int16_t left, int16_t top, int16_t right, int16_t bottom);
bool OffsetShortRect(ShortRect* r, int16_t dh, int16_t dv);
bool InsetShortRect(ShortRect* r, int16_t dh, int16_t dv);
uint32_t TickCount60();
int WinRandom();
int32_t FixedRatio(int16_t numerator, int16_t denominator);
