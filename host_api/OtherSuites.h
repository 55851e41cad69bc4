// Function tables of the host suites besides the action suites, and the placeholder
// tables of the suites the plug-in only acquires and releases.
#pragma once

#include "host_api/ActionSuites.h"

// Each name here pairs with the function table declared below for the same suite, and the last two
// suites are named by identifier strings rather than words.
constexpr const char* kPSPropertySuite = "Photoshop Property Suite for Plug-ins";
constexpr const char* kPSHandleSuite = "Photoshop Handle Suite for Plug-ins";
constexpr const char* kPSJavaScriptSuite = "JavaScript Scripting Suite";
constexpr const char* kSPAccessSuite = "SP Access Suite";
constexpr const char* kPSGetFileListSuite = "Photoshop GetFileList Suite for Plug-ins";
constexpr const char* kASZStringSuite = "AS ZString Suite";
constexpr const char* kPSUIHooksSuite = "Photoshop UIHooks Suite for Plug-ins";
constexpr const char* kPSBufferSuite = "Photoshop Buffer Suite for Plug-ins";
constexpr const char* kPSBufferProcsSuite = "Photoshop Buffer Procs for Plug-ins";
constexpr const char* kPSChannelPortsSuite = "Photoshop ChannelPorts Suite for Plug-ins";
constexpr const char* kSPRuntimeSuite = "SP Runtime Suite";
constexpr const char* kPSAliasUtilitySuite = "Photoshop Alias Utility Suite";
constexpr const char* kPSResourceSuite = "Photoshop Resource Suite for Plug-ins";
constexpr const char* kPSSuite3eb7c480 = "3eb7c480-8797-11d1-8da7-00c04fd5f7ee";
constexpr const char* kPSSuite61e608b0 = "61e608b0-40fd-11d1-8da3-00c04fd5f7ee";

// Entry positions count from 0 and are written after each used entry. Slots the plug-in never
// calls are held by void pointers so that later entries land at their positions: SetProperty is
// entry 2 because unused0 and GetProperty come before it.
struct PSPropertyProcs {
    void* unused0;
    OSErr (*GetProperty)(uint32_t signature, uint32_t key, int32_t index, intptr_t* simpleValue,
                         HostHandle* complexValue); // 1
    OSErr (*SetProperty)(uint32_t signature, uint32_t key, int32_t index, intptr_t simpleValue,
                         HostHandle complexValue); // 2
};
HOST_ENTRY_AT(PSPropertyProcs, SetProperty, 2);

struct PSHandleProcs {
    HostHandle (*New)(int32_t size); // 0
    void (*Dispose)(HostHandle h);   // 1
    // This slot only keeps SetLock at position 3 and GetSize at 4.
    void* unused2;                   // 2
    void (*SetLock)(HostHandle h, HostBoolean lock, char** address,
                    HostBoolean* oldLock); // 3
    int32_t (*GetSize)(HostHandle h);      // 4
};
HOST_ENTRY_AT(PSHandleProcs, GetSize, 4);

// 'ScEr': the execute entry's status for a script that failed.
constexpr SPErr kScriptError = SPErr(FourCC("ScEr"));

// unused0, CreateContext, ReleaseContext and the two-element unused3 fill positions 0 to 4, so
// Execute is entry 5.
struct PSJavaScriptProcs {
    void* unused0;
    SPErr (*CreateContext)(ScriptContext* context); // 1
    SPErr (*ReleaseContext)(ScriptContext context); // 2
    void* unused3[2];                               // 3-4
    SPErr (*Execute)(ScriptContext context, const char16_t* script, int32_t flags,
                     const char16_t** result); // 5
};
HOST_ENTRY_AT(PSJavaScriptProcs, Execute, 5);

// unused0[2] covers positions 0 and 1, and unused3[3] covers 3 to 5, so GetAccessInfo is entry 6.
// Adding a used entry between them means shrinking the neighbouring array by the same count.
struct SPAccessProcs {
    void* unused0[2];
    SPErr (*GetPluginAccess)(SPPluginRef plugin, SPAccessRef* access); // 2
    void* unused3[3];
    SPErr (*GetAccessInfo)(SPAccessRef access, SPPlatformAccessInfo* info); // 6
};
HOST_ENTRY_AT(SPAccessProcs, GetPluginAccess, 2);
HOST_ENTRY_AT(SPAccessProcs, GetAccessInfo, 6);

struct PSGetFileListProcs {
    void* unused0[3];
    SPErr (*BrowseUrl)(const char* url); // 3
};
HOST_ENTRY_AT(PSGetFileListProcs, BrowseUrl, 3);

// The seventeen placeholders put LengthAsUnicodeCString at 17 and AsUnicodeCString right after it
// at 18.
struct ASZStringProcs {
    void* unused0[17];
    uint32_t (*LengthAsUnicodeCString)(ASZString text); // 17
    SPErr (*AsUnicodeCString)(ASZString text, char16_t* buffer, uint32_t units,
                              int32_t flags); // 18
};
HOST_ENTRY_AT(ASZStringProcs, AsUnicodeCString, 18);

// Suites that are only acquired and released: their entries are never called.
struct PSUIHooksProcs {
    void* entries[1];
};
struct PSBuffer1Procs {
    void* entries[1];
};
struct PSBuffer2Procs {
    void* entries[1];
};
struct PSBufferProcsProcs {
    void* entries[1];
};
struct PSChannelPortsProcs {
    void* entries[1];
};
struct SPRuntimeProcs {
    void* entries[1];
};
struct PSAliasUtilityProcs {
    void* entries[1];
};
struct PSResourceProcs {
    void* entries[1];
};
// These two tables belong to the suites named by identifier strings above.
struct PSSuite3eb7c480Procs {
    void* entries[1];
};
struct PSSuite61e608b0Procs {
    void* entries[1];
};
