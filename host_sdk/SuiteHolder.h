// Lazily acquired host suites. A holder asks the host for its suite on first use and
// hands out the suite's function table; ReleaseAllSuites gives them back at shut-down.
#pragma once

#include <cstddef>
#include <cstdint>

#include "host_api/HostApi.h"

// The host's basic suite, stored by every AutoPluginMain call and never cleared.
extern const SPBasicSuite* sSPBasic;

constexpr uint32_t kParmError = FourCC("Parm");

template <class Procs> class SuiteHolder {
  public:
    SuiteHolder(const char* suiteName, int32_t suiteVersion)
        : suite(nullptr), version(suiteVersion), name(suiteName), lastError(0) {}
    // Runs in the module's detach, under the loader lock, where a call into the host can
    // deadlock: it leaves the host alone. Every suite is given back before that, by
    // shut-down or by the entry call that acquired it while the plug-in was not started.
    ~SuiteHolder() = default;
    SuiteHolder(const SuiteHolder&) = delete;
    SuiteHolder& operator=(const SuiteHolder&) = delete;

    const Procs* operator->() {
        if (suite == nullptr)
            Load();
        return suite;
    }

    // Acquires the suite unless it is held already; raises the status as uint32_t.
    void Load() {
        if (suite != nullptr)
            return;
        if (sSPBasic == nullptr)
            throw kParmError;
        const void* table = nullptr;
        lastError = sSPBasic->AcquireSuite(name, version, &table);
        if (lastError != 0) {
            suite = nullptr;
            throw uint32_t(lastError);
        }
        suite = static_cast<const Procs*>(table);
    }

    void Unload() {
        if (suite == nullptr || name == nullptr || sSPBasic == nullptr)
            return;
        sSPBasic->ReleaseSuite(name, version);
        suite = nullptr;
    }

    // True when, after a load attempt, no table is held.
    bool operator==(std::nullptr_t) {
        if (suite == nullptr)
            Load();
        return suite == nullptr;
    }

    const Procs* suite;
    int32_t version;
    const char* name;
    int32_t lastError;
};

extern SuiteHolder<PSActionDescriptorProcs> sPSActionDescriptor;
extern SuiteHolder<PSActionControlProcs> sPSActionControl;
extern SuiteHolder<PSSuite3eb7c480Procs> sPSSuite3eb7c480;
extern SuiteHolder<PSActionReferenceProcs> sPSActionReference;
extern SuiteHolder<PSActionListProcs> sPSActionList;
extern SuiteHolder<PSSuite61e608b0Procs> sPSSuite61e608b0;
extern SuiteHolder<PSUIHooksProcs> sPSUIHooks;
extern SuiteHolder<PSHandleProcs> sPSHandle;
extern SuiteHolder<ASZStringProcs> sASZString;
extern SuiteHolder<SPAccessProcs> sSPAccess;
extern SuiteHolder<PSGetFileListProcs> sPSGetFileList;
extern SuiteHolder<PSBuffer1Procs> sPSBuffer1;
extern SuiteHolder<PSBuffer2Procs> sPSBuffer2;
extern SuiteHolder<PSBufferProcsProcs> sPSBufferProcs;
extern SuiteHolder<PSChannelPortsProcs> sPSChannelPorts;
extern SuiteHolder<SPRuntimeProcs> sSPRuntime;
extern SuiteHolder<PSPropertyProcs> sPSProperty;
extern SuiteHolder<PSAliasUtilityProcs> sPSAliasUtility;
extern SuiteHolder<PSResourceProcs> sPSResource;
extern SuiteHolder<PSJavaScriptProcs> sPSJavaScript2;
extern SuiteHolder<PSJavaScriptProcs> sPSJavaScript3;

// Releases the 18 holders the plug-in may have used, in the host's expected order.
void ReleaseAllSuites();

// Releases every holder that holds its suite: the 18 in ReleaseAllSuites' order, then the
// three it leaves held.
void ReleaseHeldSuites();

// Widens a host's 16-bit status to the plug-in's int32 codes.
inline int32_t WidenStatus(OSErr status) {
    return int32_t(status);
}
