// Callback tables the host hands a plug-in: an int16 version, an int16 entry count, four
// unused bytes, then one function pointer per entry from byte 8 on.
#pragma once

#include "host_api/HostTypes.h"

struct HostCallbackTable {
    int16_t version;
    int16_t count;
    int32_t unused;
    void* entries[1]; // really `count` entries
};
static_assert(offsetof(HostCallbackTable, entries) == 8, "entries start at byte 8");

// A host record carrying two callback tables.
struct ParamRecord {
    int16_t version;
    int16_t flag;
    int16_t pending;
    int16_t unused;
    HostHandle handle;
    HostCallbackTable* shortTable;
    HostCallbackTable* longTable;
};
static_assert(sizeof(ParamRecord) == 32, "ParamRecord layout");

using ColorComponents = int16_t[4];

// The record handed to the host's colour-services function.
struct ColorRequest {
    int32_t size;
    int16_t selector;
    int16_t sourceSpace;
    int16_t resultSpace;
    int16_t unused[3];
    void* reserved1;
    void* reserved2;
    int16_t components[4];
    void* reserved3;
    intptr_t parameter;
};
static_assert(sizeof(ColorRequest) == 56, "ColorRequest layout");
static_assert(offsetof(ColorRequest, components) == 32, "ColorRequest layout");

using ColorServicesProc = int16_t (*)(ColorRequest* request);
