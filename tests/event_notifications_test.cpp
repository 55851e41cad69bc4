// What connected clients receive when Photoshop reports events to the loaded plug-in.
#include <gtest/gtest.h>

#include <string>

#include "host_sdk/SuiteHolder.h"
#include "host_simulator/HostEvents.h"
#include "tests/support/PluginFixture.h"
#include "tests/support/TempAppData.h"
#include "tests/support/WsTestClient.h"

namespace {

using hostsim::Descriptor;

// The plug-in's WebSocket server. The id query parameter names the connecting process, and frames
// are routed by that id.
const std::string kServer = "ws://127.0.0.1:6701/?id=";

// The same message as the listener prints, but as the raw frame a client receives: no prefix and
// no newline.
std::string psStat(bool layer, bool selection, const std::string& type) {
    return std::string(R"({"action_type":"update_ps_stat","data":{"layer_selected":)") +
           (layer ? "true" : "false") + R"(,"selection_selected":)" +
           (selection ? "true" : "false") + R"(,"update_type":")" + type +
           R"("},"from":"kavelo_main","to":"ps_native"})";
}

// The frames for focus gained and lost, compared byte for byte.
const std::string kFocus = R"({"action_type":"update_active_stat","data":{"key":"focus",)"
                           R"("msg":"获得焦点"},"from":"kavelo_main","to":"ps_native"})";
const std::string kDefocus = R"({"action_type":"update_active_stat","data":{"key":"defocus",)"
                             R"("msg":"失去焦点"},"from":"kavelo_main","to":"ps_native"})";

// The plug-in loaded and started, with the companion's main process connected.
class EventNotifications : public ::testing::Test {
  protected:
    // The plug-in must load and start (startup returning 0) before the server listens. The
    // companion then joins as kavelo_main, the id that state frames are addressed to.
    void SetUp() override {
        ASSERT_TRUE(plugin.loaded());
        ASSERT_EQ(plugin.startup(), 0);
        ASSERT_TRUE(connect(companion, "kavelo_main"));
    }
    void TearDown() override { EXPECT_TRUE(plugin.sim.violations().empty()); }

    // Connects and makes sure the server knows the client by a request it answers.
    bool connect(testsupport::WsTestClient& client, const std::string& id) {
        // connectOnceListening waits until the server accepts. The get_ps_version reply is read
        // here, so later receive() calls see only event frames.
        if (!client.connectOnceListening(kServer + id))
            return false;
        client.send(R"({"action_type":"get_ps_version","from":")" + id + R"(","to":"ps_native"})");
        return client.receive(3000).has_value();
    }

    // Declared first, so the temporary app data outlives the plug-in on both construction and
    // destruction.
    testsupport::TempAppData appData;
    testsupport::LoadedPlugin plugin;
    testsupport::WsTestClient companion;
};

TEST_F(EventNotifications, EachEventSendsTheFlagsToTheCompanion) {
    struct Step {
        std::string event;
        Descriptor descriptor;
        std::string frame;
    };
    // Steps run in order and each expects the flags left by the earlier ones. For example,
    // "select" after newDocument reports the layer on but the selection still off.
    const Step steps[] = {
        {"set", hostsim::selectionToRect(10, 20, 110, 220), psStat(false, true, "selection")},
        {"set", hostsim::selectionToEnum(FourCC("None")), psStat(false, false, "selection")},
        {"set", hostsim::selectionToEnum(FourCC("Trgt")), psStat(false, true, "selection")},
        {"set", Descriptor(), psStat(false, true, "selection")},
        {"select", Descriptor(), psStat(true, true, "layer")},
        {"select", Descriptor(), psStat(true, true, "layer")},
        {"selectNoLayers", Descriptor(), psStat(false, true, "layer")},
        {"quickMask", Descriptor(), psStat(false, true, "selection")},
        {"newDocument", Descriptor(), psStat(false, false, "all")},
        {"select", Descriptor(), psStat(true, false, "layer")},
        {"open", Descriptor(), psStat(false, false, "all")},
        {"quickMask", Descriptor(), psStat(false, true, "selection")},
        {"layersFiltered", Descriptor(), psStat(false, false, "all")},
        {"select", Descriptor(), psStat(true, false, "layer")},
        {"close", Descriptor(), psStat(false, false, "all")},
        {"hostFocusChanged", hostsim::focusChange(true), kFocus},
        {"hostFocusChanged", hostsim::focusChange(false), kDefocus},
        {"hostFocusChanged", hostsim::focusChange(std::nullopt), kFocus},
    };
    // Each event must yield exactly one frame, in order; receivesNothing() afterwards rules out
    // extra frames.
    for (const Step& step : steps) {
        hostsim::fireHostEvent(step.event, step.descriptor);
        EXPECT_EQ(companion.receive(), step.frame)
            << step.event << " " << hostsim::describe(step.descriptor);
    }
    EXPECT_TRUE(companion.receivesNothing());
}

// A second client joins as kavelo_electron; the placement frame goes to it alone and not to
// kavelo_main.
TEST_F(EventNotifications, PlacementGoesToTheElectronProcessOnly) {
    testsupport::WsTestClient electron;
    ASSERT_TRUE(connect(electron, "kavelo_electron"));
    hostsim::fireHostEvent("placeEvent", Descriptor());
    EXPECT_EQ(electron.receive(),
              R"({"action_type":"placeEvent","from":"kavelo_electron","to":"ps_native"})");
    EXPECT_TRUE(companion.receivesNothing());
}

TEST_F(EventNotifications, EventsOutsideBothChainsSendNothing) {
    // Neither event changes a flag or the focus, so no frame is sent.
    hostsim::fireHostEvent("notify", Descriptor());
    hostsim::fireHostEvent("modalStateChanged", Descriptor());
    EXPECT_TRUE(companion.receivesNothing());
}

TEST_F(EventNotifications, AFailedEventRemovesTheNotifier) {
    // Refusing the descriptor suite makes handling the event fail, and the notifier removes itself
    // once, for this plug-in and "All ". Once suites are allowed again, later events still send
    // nothing, because no notifier is left.
    plugin.sim.refuseSuite(kPSActionDescriptorSuite, 3, SPErr(FourCC("!Fnd")));
    hostsim::fireHostEvent("set", hostsim::selectionToEnum(FourCC("Trgt")));
    EXPECT_EQ(plugin.sim.removeNotifyCalls, 1);
    EXPECT_EQ(plugin.sim.lastRemovePlugin, plugin.sim.message().self);
    EXPECT_EQ(plugin.sim.lastRemoveEvent, FourCC("All "));
    EXPECT_TRUE(plugin.sim.notifiers().empty());

    plugin.sim.allowAllSuites();
    hostsim::fireHostEvent("select", Descriptor());
    hostsim::fireHostEvent("hostFocusChanged", hostsim::focusChange(false));
    EXPECT_TRUE(companion.receivesNothing());
}

} // namespace
