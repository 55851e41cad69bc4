// Photoshop's events as the plug-in sees them: the host's ids for the named events it
// follows, and the descriptors those events carry.
#pragma once

#include <optional>
#include <string>

#include "host_simulator/HostSimulator.h"

namespace hostsim {

// The id the host uses for an event's string id. "set", "select", "open", "close" and
// "placeEvent" are four-character codes ('setd', 'slct', 'Opn ', 'Cls ', 'Plc '), the
// others run-time ids; the host names every one of them.
DescriptorEventID hostEventId(const std::string& stringId);

// A "set" of the selection: "keyTo" ('T   ') holding an enumeration value ('None' drops
// the selection) or a rectangle object.
Descriptor selectionToEnum(uint32_t value);
Descriptor selectionToRect(double left, double top, double right, double bottom);

// A "hostFocusChanged": "active" is a run-time key named by the host; none when absent.
Descriptor focusChange(std::optional<bool> active);
DescriptorKeyID activeKey();

// Fires the named event at the registered notifiers on the main thread.
void fireHostEvent(const std::string& stringId, const Descriptor& descriptor);

} // namespace hostsim
