/*
 * Maps event string ids to the simulator's type ids and builds the descriptors that selection and
 * focus events carry. fireHostEvent hands both to the simulator. Before each lookup, hostEventId
 * names five four-character events, so their string ids resolve to those codes rather than to new
 * run-time ids.
 */
#include "host_simulator/HostEvents.h"

namespace hostsim {

namespace {

constexpr DescriptorKeyID kKeyTo = FourCC("T   ");

void nameFourCharEvents(Simulator& sim) {
    static const std::pair<const char*, DescriptorEventID> kEvents[] = {
        {"set", FourCC("setd")},   {"select", FourCC("slct")},     {"open", FourCC("Opn ")},
        {"close", FourCC("Cls ")}, {"placeEvent", FourCC("Plc ")},
    };
    for (const auto& event : kEvents)
        sim.nameTypeId(event.second, event.first);
}

} // namespace

DescriptorEventID hostEventId(const std::string& stringId) {
    Simulator& sim = Simulator::instance();
    nameFourCharEvents(sim);
    return sim.stringIdToTypeId(stringId);
}

Descriptor selectionToEnum(uint32_t value) {
    Descriptor d;
    d.put(kKeyTo, Value::Enumerated(FourCC("Ordn"), value));
    return d;
}

Descriptor selectionToRect(double left, double top, double right, double bottom) {
    Descriptor rect;
    // Keys are put in the order top, left, bottom, right, and describe shows them in that order
    // because items keep put order.
    rect.put(FourCC("Top "), Value::UnitFloat(FourCC("#Pxl"), top));
    rect.put(FourCC("Left"), Value::UnitFloat(FourCC("#Pxl"), left));
    rect.put(FourCC("Btom"), Value::UnitFloat(FourCC("#Pxl"), bottom));
    rect.put(FourCC("Rght"), Value::UnitFloat(FourCC("#Pxl"), right));
    Descriptor d;
    // The rectangle is nested as an object value under the same key an enumerated selection uses.
    d.put(kKeyTo, Value::Object(FourCC("Rctn"), rect));
    return d;
}

DescriptorKeyID activeKey() {
    return Simulator::instance().stringIdToTypeId("active");
}

Descriptor focusChange(std::optional<bool> active) {
    Descriptor d;
    // An empty optional leaves the descriptor empty, with no "active" key at all.
    if (active)
        d.put(activeKey(), Value::Boolean(*active));
    return d;
}

void fireHostEvent(const std::string& stringId, const Descriptor& descriptor) {
    // Unknown string ids are registered as run-time ids on the way.
    Simulator::instance().fireEvent(hostEventId(stringId), descriptor);
}

} // namespace hostsim
