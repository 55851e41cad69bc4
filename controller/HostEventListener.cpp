/*
 * Turns each Photoshop event into its name, then uses it to update the selection and layer flags
 * in HostState and to forward focus and placement news to the companion over WebsocketSvrManager.
 * onHostEvent runs these steps in a fixed order for every event and logs the name last. The two
 * send helpers build the state messages and address them to "kavelo_main".
 */
#include "controller/HostEventListener.h"

#include <algorithm>
#include <vector>

#include "companion_link/transport/WebsocketSvrManager.h"
#include "controller/HostState.h"
#include "controller/ReleaseSuitesIfStopped.h"
#include "controller/StateMessages.h"
#include "host_sdk/DescriptorReaders.h"
#include "host_sdk/SuiteHolder.h"
#include "controller/LogText.h"

namespace {

constexpr int32_t kEventNameBufferLength = 1024;
constexpr DescriptorEventID kAllEvents = FourCC("All ");

std::string eventNameOf(DescriptorEventID event) {
    std::vector<char> buffer(size_t(kEventNameBufferLength), '\0');
    // A failed naming leaves the name empty; the event is still logged.
    sPSActionControl->TypeIDToStringID(event, buffer.data(), kEventNameBufferLength);
    // Forces termination even when the host fills all 1024 bytes, so the name is at most 1023
    // characters.
    buffer.back() = '\0';
    return buffer.data();
}

// Flags of the selection and the layer selection, by event; sends "update_ps_stat" after
// every event that concerns them.
void followSelectionState(HostState& state, const std::string& name,
                          PIActionDescriptor descriptor) {
    std::string updateType;
    if (name == "set") {
        // A missing "keyTo" reads as the empty default, which is not "enumNone", so it counts as a
        // selection.
        state.selectionSelected =
            GetDescriptorValue(descriptor, "keyTo", std::string()) != "enumNone";
        updateType = "selection";
    } else if (name == "quickMask") {
        state.selectionSelected = true;
        updateType = "selection";
    } else if (name == "selectNoLayers") {
        state.layerSelected = false;
        updateType = "layer";
    } else if (name == "select") {
        state.layerSelected = true;
        updateType = "layer";
    } else if (name == "newDocument" || name == "open" || name == "layersFiltered" ||
               name == "close") {
        state.selectionSelected = false;
        state.layerSelected = false;
        updateType = "all";
    } else {
        // Any other event changes no flag and sends nothing.
        return;
    }
    sendPsStat(state.layerSelected, state.selectionSelected, updateType);
}

void forwardFocusAndPlacement(const std::string& name, PIActionDescriptor descriptor) {
    if (name == "hostFocusChanged") {
        // A descriptor without "active" takes the default true and is reported as a focus gain.
        if (GetDescriptorValue(descriptor, "active", true))
            sendActiveStat("focus", "获得焦点");
        else
            sendActiveStat("defocus", "失去焦点");
    } else if (name == "placeEvent") {
        // Placement goes to "kavelo_electron", unlike the state messages, which go to
        // "kavelo_main".
        WebsocketSvrManager::sendMsg("kavelo_electron", placeEventMessage(name));
    }
}

} // namespace

void onHostEvent(DescriptorEventID event, PIActionDescriptor descriptor, int32_t, void*) {
    // A notifier that shut-down could not remove may still be called.
    ReleaseSuitesIfStopped releaseIfStopped;
    HostState* state = nullptr;
    try {
        state = HostState::instance();
        std::string name = eventNameOf(event);
        followSelectionState(*state, name, descriptor);
        forwardFocusAndPlacement(name, descriptor);
        logLine("event: ", name);
    } catch (...) {
        // The host cannot be relied on any more: stop listening rather than fail on
        // every event. Nothing may leave a host callback.
        try {
            // The state is null only when instance() itself threw. Only a removal the host accepts
            // (status 0) clears the flag; otherwise it stays set, and shut-down then keeps the
            // module loaded.
            if (state != nullptr &&
                sPSActionControl->RemoveNotify(state->pluginRef, kAllEvents) == 0)
                state->notifierRegistered = false;
        } catch (...) {
        }
    }
}

void sendPsStat(bool layerSelected, bool selectionSelected, const std::string& updateType) {
    WebsocketSvrManager::sendMsg("kavelo_main",
                                 psStatMessage(layerSelected, selectionSelected, updateType));
}

void sendActiveStat(const std::string& key, const std::string& message) {
    WebsocketSvrManager::sendMsg("kavelo_main", activeStatMessage(key, message));
}

bool HostState::isListedEvent(const std::string& name) {
    // A linear search over the names startup() sets, compared exactly, case included.
    return std::find(eventNames.begin(), eventNames.end(), name) != eventNames.end();
}
