// Thin wrappers that call a host callback table only after checking it: host buffers,
// host resources, host handles (falling back to the Windows memory-handle layer), and a
// parameter record with its two tables.
#pragma once

#include <cstdint>

#include "host_api/CallbackTables.h"

using HostBufferID = struct HostBufferObj*;

constexpr int16_t kHostNoError = 0;
constexpr int16_t kHostMemFullError = -108;
constexpr int16_t kHostParamError = -50;

int32_t GetHostBufferSpace(const HostCallbackTable* procs);
int64_t GetHostBufferSpace64(const HostCallbackTable* procs);
int16_t AllocateHostBuffer(const HostCallbackTable* procs, int32_t size, HostBufferID* buffer);
int16_t AllocateHostBuffer64(const HostCallbackTable* procs, int64_t size, HostBufferID* buffer);
void* LockHostBuffer(const HostCallbackTable* procs, HostBufferID buffer, uint8_t moveHigh);
void UnlockHostBuffer(const HostCallbackTable* procs, HostBufferID buffer);
void FreeHostBuffer(const HostCallbackTable* procs, HostBufferID buffer);
int16_t AllocateHostRowBuffer(const HostCallbackTable* procs, int32_t rowBytes, int16_t minRows,
                              int16_t maxRows, int16_t spaceDivisor, int16_t* rows,
                              HostBufferID* buffer);

int16_t CountHostResources(const HostCallbackTable* procs, int32_t type);
HostHandle GetHostResource(const HostCallbackTable* procs, int32_t type, int16_t index);
void DeleteHostResource(const HostCallbackTable* procs, int32_t type, int16_t index);
int16_t AddHostResource(const HostCallbackTable* procs, int32_t type, HostHandle data);

HostHandle NewHostHandle(const HostCallbackTable* procs, int64_t size);
void DisposeHostHandle(const HostCallbackTable* procs, HostHandle h);
int64_t GetHostHandleSize(const HostCallbackTable* procs, HostHandle h);
int16_t SetHostHandleSize(const HostCallbackTable* procs, HostHandle h, int64_t size);
void* LockHostHandle(const HostCallbackTable* procs, HostHandle h, uint8_t moveHigh);
void UnlockHostHandle(const HostCallbackTable* procs, HostHandle h);

// -50 without calling anything when the record or one of its tables is missing or
// incomplete (ParamTablesAvailable). Otherwise the end of a read or a write gives the
// status of the host's entry.
int16_t EndHandleRead(ParamRecord* record, const HostCallbackTable* procs, void** token);
int16_t EndHandleWrite(ParamRecord* record, const HostCallbackTable* procs, void** token);
int16_t PutHandleEntry(ParamRecord* record, const HostCallbackTable* procs, uint64_t token,
                       int32_t key, int32_t type, HostHandle* h);
bool ParamRecordFlagSet(const ParamRecord* record);
