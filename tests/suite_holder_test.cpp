// Suite holders: lazy acquire through the basic suite, refusals, release order, and the
// module instance cache.
#include <gtest/gtest.h>

#include "host_sdk/ModuleInstance.h"
#include "host_sdk/SuiteHolder.h"
#include "host_simulator/HostSimulator.h"
#include "tests/support/LinkedHost.h"

namespace {

class SuiteHolderTest : public ::testing::Test {
  protected:
    void SetUp() override {
        testsupport::linkHostToPluginCode();
        sim.clearSuiteCalls();
    }
    void TearDown() override {
        ReleaseAllSuites();
        EXPECT_TRUE(sim.violations().empty());
    }
    hostsim::Simulator& sim = hostsim::Simulator::instance();
};

TEST_F(SuiteHolderTest, NoBasicSuiteRaisesParmAndKeepsLastError) {
    sSPBasic = nullptr;
    SuiteHolder<PSActionControlProcs> holder(kPSActionControlSuite, 3);
    EXPECT_THROW(holder.Load(), uint32_t);
    uint32_t code = 0;
    try {
        holder.Load();
    } catch (uint32_t thrown) {
        code = thrown;
    }
    EXPECT_EQ(code, FourCC("Parm"));
    EXPECT_EQ(holder.lastError, 0);
    EXPECT_EQ(holder.suite, nullptr);
}

TEST_F(SuiteHolderTest, AcquiresOnceAndServesTheTable) {
    const PSActionControlProcs* first = sPSActionControl.operator->();
    const PSActionControlProcs* second = sPSActionControl.operator->();
    sPSActionControl.Load(); // a held suite is not acquired again
    EXPECT_EQ(first, second);
    ASSERT_EQ(sim.suiteCalls().size(), 1u);
    EXPECT_EQ(sim.suiteCalls()[0].what, "acquire");
    EXPECT_EQ(sim.suiteCalls()[0].name, kPSActionControlSuite);
    EXPECT_EQ(sim.suiteCalls()[0].version, 3);
}

TEST_F(SuiteHolderTest, RefusedSuiteRaisesItsStatusAndIsAskedForAgain) {
    sim.refuseSuite(kPSPropertySuite, 1, -30);
    EXPECT_THROW(sPSProperty.Load(), uint32_t);
    EXPECT_EQ(sPSProperty.suite, nullptr);
    EXPECT_EQ(sPSProperty.lastError, -30);
    EXPECT_THROW(sPSProperty->GetProperty, uint32_t); // asks again
    sim.allowAllSuites();
    EXPECT_FALSE(sPSProperty == nullptr);
    EXPECT_EQ(sPSProperty.lastError, 0);
    EXPECT_EQ(sim.suiteCalls().size(), 3u); // refused twice, then granted
}

TEST_F(SuiteHolderTest, UnloadNeedsAHeldSuiteAndABasicSuite) {
    SuiteHolder<PSHandleProcs> holder(kPSHandleSuite, 2);
    holder.Unload(); // never acquired: nothing happens
    EXPECT_TRUE(sim.suiteCalls().empty());
    holder.Load();
    sSPBasic = nullptr;
    holder.Unload(); // no basic suite: the suite stays held
    EXPECT_NE(holder.suite, nullptr);
    sSPBasic = sim.message().basic;
    holder.Unload();
    EXPECT_EQ(holder.suite, nullptr);
    EXPECT_EQ(sim.heldSuites(kPSHandleSuite, 2), 0);
}

TEST_F(SuiteHolderTest, ReleaseAllSuitesReleasesEighteenInOrderOnce) {
    sPSActionDescriptor.Load();
    sPSActionControl.Load();
    sPSSuite3eb7c480.Load();
    sPSActionReference.Load();
    sPSActionList.Load();
    sPSSuite61e608b0.Load();
    sPSUIHooks.Load();
    sPSHandle.Load();
    sASZString.Load();
    sSPAccess.Load();
    sPSGetFileList.Load();
    sPSBuffer1.Load();
    sPSBuffer2.Load();
    sPSBufferProcs.Load();
    sPSChannelPorts.Load();
    sSPRuntime.Load();
    sPSProperty.Load();
    sPSAliasUtility.Load();
    sPSResource.Load();
    sPSJavaScript2.Load();
    sPSJavaScript3.Load();
    sim.clearSuiteCalls();

    ReleaseAllSuites();
    ReleaseAllSuites(); // the second call finds nothing held

    const std::vector<std::pair<std::string, int32_t>> expected = {
        {kPSActionDescriptorSuite, 3}, {kPSActionControlSuite, 3}, {kPSSuite3eb7c480, 2},
        {kPSActionReferenceSuite, 3},  {kPSActionListSuite, 2},    {kPSSuite61e608b0, 1},
        {kPSHandleSuite, 2},           {kPSUIHooksSuite, 1},       {kASZStringSuite, 1},
        {kSPAccessSuite, 3},           {kPSGetFileListSuite, 4},   {kPSBufferSuite, 1},
        {kPSChannelPortsSuite, 3},     {kSPRuntimeSuite, 5},       {kPSPropertySuite, 1},
        {kPSAliasUtilitySuite, 1},     {kPSResourceSuite, 3},      {kPSJavaScriptSuite, 2}};
    std::vector<std::pair<std::string, int32_t>> released;
    for (const auto& call : sim.suiteCalls()) {
        EXPECT_EQ(call.what, "release");
        released.emplace_back(call.name, call.version);
    }
    EXPECT_EQ(released, expected);
    // The three the host expects to stay are still held; ReleaseHeldSuites gives back
    // every holder still held, these three alone here.
    EXPECT_NE(sPSBuffer2.suite, nullptr);
    EXPECT_NE(sPSBufferProcs.suite, nullptr);
    EXPECT_NE(sPSJavaScript3.suite, nullptr);
    sim.clearSuiteCalls();
    ReleaseHeldSuites();
    released.clear();
    for (const auto& call : sim.suiteCalls()) {
        EXPECT_EQ(call.what, "release");
        released.emplace_back(call.name, call.version);
    }
    EXPECT_EQ(released,
              (std::vector<std::pair<std::string, int32_t>>{
                  {kPSBufferSuite, 2}, {kPSBufferProcsSuite, 2}, {kPSJavaScriptSuite, 3}}));

    sPSActionControl.Load(); // usable again after a release
    EXPECT_NE(sPSActionControl.suite, nullptr);
}

// A holder is destroyed in the module's detach, under the loader lock: it must not call
// the host, even while it holds its suite.
TEST_F(SuiteHolderTest, ADestroyedHolderLeavesTheHostAlone) {
    {
        SuiteHolder<PSUIHooksProcs> holder(kPSUIHooksSuite, 1);
        holder.Load();
        sim.clearSuiteCalls();
    }
    EXPECT_TRUE(sim.suiteCalls().empty());
    EXPECT_EQ(sim.heldSuites(kPSUIHooksSuite, 1), 1);
    sSPBasic->ReleaseSuite(kPSUIHooksSuite, 1); // what the holder left held
}

TEST_F(SuiteHolderTest, ModuleInstanceFollowsTheAccessSuite) {
    HINSTANCE own = reinterpret_cast<HINSTANCE>(0x1000);
    HINSTANCE fromHost = reinterpret_cast<HINSTANCE>(0x2000);
    auto plugin = reinterpret_cast<SPPluginRef>(0x5EF);
    g_moduleInstance = own;
    EXPECT_EQ(GetModuleInstance(nullptr), own);

    sim.accessStatus = -1; // no access record: the cache stays
    EXPECT_EQ(GetModuleInstance(plugin), own);
    sim.accessStatus = 0;

    sim.accessInfoStatus = -2; // no platform information: the cache stays as well
    EXPECT_EQ(GetModuleInstance(plugin), own);
    sim.accessInfoStatus = 0;

    sim.accessInfo = {fromHost, nullptr};
    EXPECT_EQ(GetModuleInstance(plugin), fromHost);
    sim.accessInfo = {fromHost, own}; // the resource module wins when there is one
    EXPECT_EQ(GetModuleInstance(plugin), own);
    EXPECT_EQ(GetModuleInstance(nullptr), own);
}

} // namespace
