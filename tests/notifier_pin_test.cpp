// Photoshop refuses to remove the event notifier at shut-down: it still calls onHostEvent
// after unloading the plug-in, so the module must stay. Its own program: a module kept
// loaded stays so for the process.
#include <gtest/gtest.h>

#include "host_api/HostTypes.h"
#include "tests/support/PluginFixture.h"
#include "tests/support/TempAppData.h"

namespace {

HMODULE loadedPlugin() {
    return GetModuleHandleW(testsupport::pluginPath().c_str());
}

TEST(NotifierPin, RefusedRemovalKeepsTheModuleForTheNextEvent) {
    testsupport::TempAppData appData;
    hostsim::Simulator& sim = hostsim::Simulator::instance();
    {
        testsupport::LoadedPlugin plugin;
        ASSERT_TRUE(plugin.loaded());
        ASSERT_EQ(plugin.startup(), 0);
        sim.removeNotifyStatus = -43;
        EXPECT_EQ(plugin.shutdown(), -43);
        EXPECT_EQ(sim.removeNotifyCalls, 1);
    }
    ASSERT_EQ(sim.notifiers().size(), 1u);
    EXPECT_NE(loadedPlugin(), nullptr);

    // The host's next events reach code that is still there, and find the plug-in stopped.
    for (const char* event : {"select", "hostFocusChanged", "make"}) {
        hostsim::Descriptor descriptor;
        descriptor.put(FourCC("actv"), hostsim::Value::Boolean(true));
        sim.fireEvent(event, descriptor);
    }
    EXPECT_NE(loadedPlugin(), nullptr);
    EXPECT_TRUE(sim.violations().empty());
}

} // namespace
