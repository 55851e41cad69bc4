/*
 * Defines the host's basic suite pointer and one holder per suite, each with the suite version it
 * asks for. Holders acquire nothing until they are first used. Both release functions give back
 * only what is held, because Unload returns at once for a holder with no table.
 */
#include "host_sdk/SuiteHolder.h"

// Null until it is stored; any Load before then throws kParmError.
const SPBasicSuite* sSPBasic = nullptr;

// In the order of the host's holder table.
SuiteHolder<PSActionDescriptorProcs> sPSActionDescriptor(kPSActionDescriptorSuite, 3);
SuiteHolder<PSActionControlProcs> sPSActionControl(kPSActionControlSuite, 3);
SuiteHolder<PSSuite3eb7c480Procs> sPSSuite3eb7c480(kPSSuite3eb7c480, 2);
SuiteHolder<PSActionReferenceProcs> sPSActionReference(kPSActionReferenceSuite, 3);
SuiteHolder<PSActionListProcs> sPSActionList(kPSActionListSuite, 2);
SuiteHolder<PSSuite61e608b0Procs> sPSSuite61e608b0(kPSSuite61e608b0, 1);
SuiteHolder<PSUIHooksProcs> sPSUIHooks(kPSUIHooksSuite, 1);
SuiteHolder<PSHandleProcs> sPSHandle(kPSHandleSuite, 2);
SuiteHolder<ASZStringProcs> sASZString(kASZStringSuite, 1);
SuiteHolder<SPAccessProcs> sSPAccess(kSPAccessSuite, 3);
SuiteHolder<PSGetFileListProcs> sPSGetFileList(kPSGetFileListSuite, 4);
// These two holders share a suite name at versions 1 and 2 and acquire and release separately, as
// do the two JavaScript holders below.
SuiteHolder<PSBuffer1Procs> sPSBuffer1(kPSBufferSuite, 1);
SuiteHolder<PSBuffer2Procs> sPSBuffer2(kPSBufferSuite, 2);
SuiteHolder<PSBufferProcsProcs> sPSBufferProcs(kPSBufferProcsSuite, 2);
SuiteHolder<PSChannelPortsProcs> sPSChannelPorts(kPSChannelPortsSuite, 3);
SuiteHolder<SPRuntimeProcs> sSPRuntime(kSPRuntimeSuite, 5);
SuiteHolder<PSPropertyProcs> sPSProperty(kPSPropertySuite, 1);
SuiteHolder<PSAliasUtilityProcs> sPSAliasUtility(kPSAliasUtilitySuite, 1);
SuiteHolder<PSResourceProcs> sPSResource(kPSResourceSuite, 3);
SuiteHolder<PSJavaScriptProcs> sPSJavaScript2(kPSJavaScriptSuite, 2);
SuiteHolder<PSJavaScriptProcs> sPSJavaScript3(kPSJavaScriptSuite, 3);

void ReleaseAllSuites() {
    sPSActionDescriptor.Unload();
    sPSActionControl.Unload();
    sPSSuite3eb7c480.Unload();
    sPSActionReference.Unload();
    sPSActionList.Unload();
    sPSSuite61e608b0.Unload();
    // The handle holder is released before the UI-hooks holder, which is the reverse of their
    // declaration order.
    sPSHandle.Unload();
    sPSUIHooks.Unload();
    sASZString.Unload();
    sSPAccess.Unload();
    sPSGetFileList.Unload();
    sPSBuffer1.Unload();
    sPSChannelPorts.Unload();
    sSPRuntime.Unload();
    sPSProperty.Unload();
    sPSAliasUtility.Unload();
    sPSResource.Unload();
    sPSJavaScript2.Unload();
}

// The second buffer, buffer-procs and version-3 JavaScript holders are released only here, after
// the other 18.
void ReleaseHeldSuites() {
    ReleaseAllSuites();
    sPSBuffer2.Unload();
    sPSBufferProcs.Unload();
    sPSJavaScript3.Unload();
}
