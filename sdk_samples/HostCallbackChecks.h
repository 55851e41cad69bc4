// Checks that a host callback table is present, of the version we know, long enough and
// filled where we call it. The Require forms also tell the user which host is needed.
#pragma once

#include <cstdint>

#include "host_api/CallbackTables.h"

// Entry n of a callback table (the function pointer at byte 8 + 8n).
inline void* CallbackEntry(const HostCallbackTable* table, int n) {
    return reinterpret_cast<void* const*>(reinterpret_cast<const char*>(table) + 8)[n];
}
template <class Fn> Fn CallbackEntryAs(const HostCallbackTable* table, int n) {
    return reinterpret_cast<Fn>(CallbackEntry(table, n));
}

bool BufferProcsAvailable(const HostCallbackTable* table, bool* newer);
bool RequireBufferProcs(const HostCallbackTable* table);
bool EntryPresentV30(const void* entry);
bool RequireEntryV30(const void* entry);
bool ResourceProcsAvailable(const HostCallbackTable* table, bool* newer);
bool RequireResourceProcs(const HostCallbackTable* table);
bool HandleProcsAvailable(const HostCallbackTable* table, bool* newer);
bool RequireHandleProcs(const HostCallbackTable* table);
bool EntryPresentV252(const void* entry);
bool RequireEntryV252(const void* entry);
bool TwoEntryTableAvailable(const HostCallbackTable* table, bool* newer);
bool RequireTwoEntryTable(const HostCallbackTable* table);
bool ThreeEntryTableAvailable(const HostCallbackTable* table, bool* newer);
bool RequireThreeEntryTable(const HostCallbackTable* table);
bool ParamTablesAvailable(const ParamRecord* record, bool* newer);
bool RequireParamTables(const ParamRecord* record);
bool ColorServicesAvailable(ColorServicesProc proc);
bool RequireColorServices(ColorServicesProc proc);
bool AlwaysTrue();
