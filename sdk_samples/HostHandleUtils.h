// Utilities over host handles (the host's handle table, or Windows memory handles when
// the host has none): appending and copying, the module's resources and strings in
// handles, texts and PStrings, a version in a handle, a caller's state record kept in a
// handle, an error text, and the desktop folder.
#pragma once

#include <cstdint>

#include "host_api/CallbackTables.h"
#include "sdk_samples/PString.h"

constexpr int16_t kErrorTextReported = -30904;

int16_t AppendHostHandle(const HostCallbackTable* procs, HostHandle* target, HostHandle source);
int16_t CopyToNewHostHandle(const HostCallbackTable* procs, HostHandle* target, HostHandle source);
// A new handle holding the module's resource ('STR ': its length byte, text and NUL), its
// size in *size; null and a size of 0 when the resource is missing or empty, or no handle
// could be made and filled.
HostHandle LoadResourceToHandle(const HostCallbackTable* procs, uint32_t type, int32_t id,
                                int64_t* size);
void LoadStringToPString(const HostCallbackTable* procs, int32_t id, PString out);
void CopyHostHandleToBuffer(const HostCallbackTable* procs, HostHandle h, char* buffer,
                            int64_t length);
// A new handle holding the text's characters without its NUL, however long the text (not
// cut at the 32,767 bytes CStringLength counts); null when no handle could be made and
// filled (a host handle holds at most 2^31 - 1 bytes).
HostHandle CStringToHostHandle(const HostCallbackTable* procs, const char* text);
void HostHandleToPString(const HostCallbackTable* procs, HostHandle h, PString out);
HostHandle PStringToHostHandle(const HostCallbackTable* procs, const PString s);
void HostHandleVersionText(const HostCallbackTable* procs, HostHandle h, PString out);
void ReadHostHandleVersion(const HostCallbackTable* procs, HostHandle h, int32_t* major,
                           int32_t* minor, int32_t* fix);

// The record's first two fields; the rest belongs to the caller.
struct StateRecordHead {
    int16_t* result;
    void* data;
};
using StateRecordInit = void (*)(void* record);
void* LockOrCreateStateRecord(int16_t* result, void* data, const HostCallbackTable* procs,
                              int64_t size, HostHandle* state, StateRecordInit init);

int16_t ReportErrorText(unsigned char* destination, const PString message);
int32_t GetDesktopPath(char* path, int32_t length);
