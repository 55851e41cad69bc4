/*
 * Registers console commands that act out the host's side of events and focus. fire builds a
 * descriptor from its options and fires the named event at the registered notifiers. focus,
 * defocus, show and hide send WM_ACTIVATEAPP or WM_SHOWWINDOW to the simulator's main window.
 */
#include "host_simulator/EventCommands.h"

#include <iostream>

#include "host_simulator/HostEvents.h"

namespace hostsim {

namespace {

// Packs a word big-endian into a four-character code, padded with spaces or cut to four: "None"
// gives 0x4E6F6E65, and "ab" gives 'ab  '.
uint32_t codeFromWord(const std::string& word) {
    std::string padded = (word + "    ").substr(0, 4);
    uint32_t code = 0;
    for (char c : padded)
        code = (code << 8) | uint8_t(c);
    return code;
}

// Builds the descriptor of `fire` from its options: to:rect, to:<enum code>,
// active:true|false.
Descriptor descriptorFromOptions(const std::vector<std::string>& args) {
    Descriptor d;
    // Starts at 1 because args[0] is the event name. A to: option replaces the whole descriptor,
    // so an active: option before it is lost and one after it is kept.
    for (size_t i = 1; i < args.size(); ++i) {
        const std::string& option = args[i];
        // A fixed rectangle: left 10, top 20, right 110, bottom 220.
        if (option == "to:rect")
            d = selectionToRect(10, 20, 110, 220);
        else if (option.rfind("to:", 0) == 0)
            d = selectionToEnum(codeFromWord(option.substr(3)));
        else if (option == "active:true" || option == "active:false")
            d.put(activeKey(), Value::Boolean(option == "active:true"));
        else
            std::cout << "ignored option: " << option << std::endl;
    }
    return d;
}

void sendToMainWindow(UINT message, WPARAM wParam, const char* what) {
    Simulator& sim = Simulator::instance();
    std::cout << "main window <- " << what << std::endl;
    // SendMessageW returns only after the window procedure has handled the message, so its effects
    // are visible to the next command.
    SendMessageW(sim.mainWindow(), message, wParam, 0);
}

} // namespace

void addEventCommands(Console& console) {
    console.addCommand(
        "fire",
        "<event> [to:rect|to:<enum>] [active:true|false]  fire an event (set, select, "
        "selectNoLayers, quickMask, newDocument, open, layersFiltered, close, "
        "hostFocusChanged, placeEvent, or any other name)",
        [](const std::vector<std::string>& args) {
            // Nothing is fired without an event name.
            if (args.empty()) {
                std::cout << "fire: name an event" << std::endl;
                return;
            }
            Descriptor d = descriptorFromOptions(args);
            std::cout << "firing " << args[0] << " " << describe(d) << std::endl;
            // A name outside the known set still fires, under a run-time id from hostEventId.
            fireHostEvent(args[0], d);
        });
    console.addCommand("focus", "Photoshop gains focus (WM_ACTIVATEAPP 1)", [](const auto&) {
        sendToMainWindow(WM_ACTIVATEAPP, 1, "WM_ACTIVATEAPP 1");
    });
    console.addCommand("defocus", "Photoshop loses focus (WM_ACTIVATEAPP 0)", [](const auto&) {
        sendToMainWindow(WM_ACTIVATEAPP, 0, "WM_ACTIVATEAPP 0");
    });
    console.addCommand("show", "Photoshop's main window is shown (WM_SHOWWINDOW 1)",
                       [](const auto&) { sendToMainWindow(WM_SHOWWINDOW, 1, "WM_SHOWWINDOW 1"); });
    console.addCommand("hide", "Photoshop's main window is hidden (WM_SHOWWINDOW 0)",
                       [](const auto&) { sendToMainWindow(WM_SHOWWINDOW, 0, "WM_SHOWWINDOW 0"); });
}

} // namespace hostsim
