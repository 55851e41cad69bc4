/*
 * Tests the plug-in's host event listener in-process, with plug-in code linked to the simulated
 * host. SetUp clears the shared HostState flags and registers onHostEvent for every event; fire()
 * then captures stdout while the simulator reports one event. Each test compares what was printed:
 * an outgoing message behind the "sendMsg datas:" prefix, then an "event:" log line. TearDown
 * lifts any refused suite and requires that the simulator recorded no violations.
 */
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "controller/HostEventListener.h"
#include "controller/HostState.h"
#include "host_sdk/SuiteHolder.h"
#include "host_simulator/HostEvents.h"
#include "tests/support/CaptureStdout.h"
#include "tests/support/LinkedHost.h"

namespace {

using hostsim::Descriptor;

// The prefix printed before each message the listener sends out.
const std::string kSent = "sendMsg datas:";

// Builds the exact printed line of an update_ps_stat message sent from kavelo_main to ps_native,
// ending in a newline. For example, psStat(true, false, "layer") carries
// "layer_selected":true,"selection_selected":false,"update_type":"layer".
std::string psStat(bool layer, bool selection, const std::string& type) {
    return kSent + R"({"action_type":"update_ps_stat","data":{"layer_selected":)" +
           (layer ? "true" : "false") + R"(,"selection_selected":)" +
           (selection ? "true" : "false") + R"(,"update_type":")" + type +
           R"("},"from":"kavelo_main","to":"ps_native"})" + "\n";
}

// The printed line for focus gained; the msg text must match byte for byte.
const std::string kFocus =
    kSent +
    R"({"action_type":"update_active_stat","data":{"key":"focus","msg":"获得焦点"},)"
    R"("from":"kavelo_main","to":"ps_native"})" +
    "\n";
const std::string kDefocus =
    kSent +
    R"({"action_type":"update_active_stat","data":{"key":"defocus","msg":"失去焦点"},)"
    R"("from":"kavelo_main","to":"ps_native"})" +
    "\n";

class EventListener : public ::testing::Test {
  protected:
    // HostState is a single shared instance, so flags left by an earlier test are cleared here.
    // AddNotify must return 0 so that onHostEvent hears every event ("All ").
    void SetUp() override {
        sim = &testsupport::linkHostToPluginCode();
        state = HostState::instance();
        state->selectionSelected = false;
        state->layerSelected = false;
        ASSERT_EQ(
            sPSActionControl->AddNotify(state->pluginRef, FourCC("All "), onHostEvent, nullptr), 0);
    }
    void TearDown() override {
        // Undoes any refuseSuite from a test, so the violation check below sees the host in its
        // normal state.
        sim->allowAllSuites();
        EXPECT_TRUE(sim->violations().empty());
    }
    // What the plug-in writes while the host reports one event.
    std::string fire(const std::string& event, const Descriptor& descriptor) {
        // Capture lasts only for this scope, so out.text() holds just what this one event printed.
        testsupport::CaptureStdout out;
        hostsim::fireHostEvent(event, descriptor);
        return out.text();
    }
    hostsim::Simulator* sim = nullptr;
    HostState* state = nullptr;
};

// One run of events in a row: each line the flags after the event and the message sent.
TEST_F(EventListener, SelectionAndLayerEventsSendTheFlags) {
    struct Step {
        std::string event;
        Descriptor descriptor;
        std::string sent;
    };
    // Steps run in order and each expects the flags left by the ones before. "set" with an empty
    // descriptor leaves selection on, "select" only turns the layer on, and "selectNoLayers" only
    // turns it off. newDocument, open, layersFiltered and close clear both flags, and quickMask
    // turns selection on. So the "select" after layersFiltered reports (true, false).
    const Step steps[] = {
        {"set", hostsim::selectionToRect(10, 20, 110, 220), psStat(false, true, "selection")},
        {"set", hostsim::selectionToEnum(FourCC("None")), psStat(false, false, "selection")},
        {"set", hostsim::selectionToEnum(FourCC("Trgt")), psStat(false, true, "selection")},
        {"set", hostsim::selectionToEnum(FourCC("None")), psStat(false, false, "selection")},
        {"set", Descriptor(), psStat(false, true, "selection")},
        {"select", Descriptor(), psStat(true, true, "layer")},
        {"select", Descriptor(), psStat(true, true, "layer")},
        {"selectNoLayers", Descriptor(), psStat(false, true, "layer")},
        {"select", Descriptor(), psStat(true, true, "layer")},
        {"newDocument", Descriptor(), psStat(false, false, "all")},
        {"quickMask", Descriptor(), psStat(false, true, "selection")},
        {"select", Descriptor(), psStat(true, true, "layer")},
        {"open", Descriptor(), psStat(false, false, "all")},
        {"quickMask", Descriptor(), psStat(false, true, "selection")},
        {"layersFiltered", Descriptor(), psStat(false, false, "all")},
        {"select", Descriptor(), psStat(true, false, "layer")},
        {"close", Descriptor(), psStat(false, false, "all")},
    };
    // The message line comes before the event's log line, so the listener sends before it logs.
    for (const Step& step : steps)
        EXPECT_EQ(fire(step.event, step.descriptor), step.sent + "event: " + step.event + "\n")
            << step.event << " " << hostsim::describe(step.descriptor);
}

TEST_F(EventListener, FocusChangesAndPlacementAreForwarded) {
    EXPECT_EQ(fire("hostFocusChanged", hostsim::focusChange(true)),
              kFocus + "event: hostFocusChanged\n");
    EXPECT_EQ(fire("hostFocusChanged", hostsim::focusChange(false)),
              kDefocus + "event: hostFocusChanged\n");
    // A focus change that carries no value is reported as gaining focus.
    EXPECT_EQ(fire("hostFocusChanged", hostsim::focusChange(std::nullopt)),
              kFocus + "event: hostFocusChanged\n");
    // Placement is sent as its own message and must leave the flags as they were.
    state->selectionSelected = true;
    EXPECT_EQ(fire("placeEvent", Descriptor()),
              kSent + R"({"action_type":"placeEvent","from":"kavelo_electron","to":"ps_native"})" +
                  "\nevent: placeEvent\n");
    EXPECT_TRUE(state->selectionSelected);
    EXPECT_FALSE(state->layerSelected);
}

TEST_F(EventListener, OtherEventsAreOnlyLogged) {
    state->layerSelected = true;
    // A descriptor that would clear the selection under "set" changes nothing under another event
    // name.
    EXPECT_EQ(fire("notify", hostsim::selectionToEnum(FourCC("None"))), "event: notify\n");
    EXPECT_EQ(fire("Set", Descriptor()), "event: Set\n"); // names compare case-sensitively
    EXPECT_TRUE(state->layerSelected);
    EXPECT_FALSE(state->selectionSelected);
    // An event the host cannot name is logged with an empty name and changes nothing.
    sim->typeIdToStringIdStatus = -1715;
    EXPECT_EQ(fire("select", Descriptor()), "event: \n");
}

// A host that cannot give a suite: the notifier removes itself and hears no more.
TEST_F(EventListener, FailureRemovesTheNotifier) {
    // Unloading the holder forces the next event to acquire the descriptor suite again, and
    // refuseSuite makes that acquisition fail with '!Fnd'. Nothing is printed, not even the log
    // line. Instead the notifier is removed once, for this plug-in and for "All ".
    sPSActionDescriptor.Unload();
    sim->refuseSuite(kPSActionDescriptorSuite, 3, SPErr(FourCC("!Fnd")));
    EXPECT_EQ(fire("set", hostsim::selectionToEnum(FourCC("Trgt"))), "");
    EXPECT_EQ(sim->removeNotifyCalls, 1);
    EXPECT_EQ(sim->lastRemovePlugin, sim->message().self);
    EXPECT_EQ(sim->lastRemoveEvent, FourCC("All "));
    EXPECT_TRUE(sim->notifiers().empty());

    // Suites work again, but with the notifier gone no event reaches the plug-in, so nothing
    // prints and both flags stay false.
    sim->allowAllSuites();
    EXPECT_EQ(fire("select", Descriptor()), "");
    EXPECT_EQ(fire("hostFocusChanged", hostsim::focusChange(false)), "");
    EXPECT_FALSE(state->selectionSelected);
    EXPECT_FALSE(state->layerSelected);
}

TEST_F(EventListener, ListedEventNames) {
    // The check is exact and case-sensitive membership in eventNames, so "Open" is not listed.
    state->eventNames = {"notify", "modalStateChanged", "newDocument", "open"};
    EXPECT_TRUE(state->isListedEvent("open"));
    EXPECT_FALSE(state->isListedEvent("set"));
    EXPECT_FALSE(state->isListedEvent("Open"));
}

TEST_F(EventListener, MessageDescriptorIsReadAndAnswered) {
    int32_t live = sim->liveDescriptors();
    // The descriptor carries JSON text under the "Msge" key. onMessageDescriptor prints the action
    // value as JSON, hence the quotes around ping, and prints "No descriptor!" for a null handle.
    DescriptorTypeID messageKey = sim->stringIdToTypeId("Msge");
    Descriptor carrying;
    carrying.put(messageKey, hostsim::Value::Text(R"({"action":"ping"})"));
    PIActionDescriptor handle = sim->newDescriptorHandle(carrying);
    testsupport::CaptureStdout out;
    onMessageDescriptor(handle);
    onMessageDescriptor(nullptr);
    EXPECT_EQ(out.text(), "\"ping\"\nNo descriptor!\n");
    hostsim::descriptorProcs()->Free(handle);
    EXPECT_EQ(sim->liveDescriptors(), live); // the reply reaches no one and is freed
}

// The plug-in code is linked into the test executable, so its module is the process's own.
TEST(CompanionHelpers, ModuleHandleIsTheModuleHoldingTheCode) {
    EXPECT_EQ(getThisModule(), GetModuleHandleW(nullptr));
}

} // namespace
