// Readers of a selection's bounds as {"rect":[left,top,right,bottom],"stat":1}, or
// {"rect":null,"stat":0} when there are no bounds to give.
#pragma once

#include <cstdint>
#include <optional>
#include <string>

#include <nlohmann/json.hpp>

#include "host_api/HostTypes.h"

// The bounds object of a selection descriptor (keys "keyLeft", "keyTop", "keyRight",
// "keyBottom"); a null selection or a missing bound gives the no-bounds object.
nlohmann::json SelectionBoundsObject(PIActionDescriptor selection);

// The selection bounds of the active document as compact text; "" when reading them failed.
std::string GetSelectionBoundsJson(void* unused);

// The bounds an event's "keyTo" value carries: an object gives its bounds, an enumeration
// the no-bounds object; nothing for a missing key or another type.
std::optional<nlohmann::json> SelectionBoundsFromEventObject(PIActionDescriptor event);

// Builds the event's bounds object and drops it; -1 whatever it reads.
int32_t SelectionBoundsFromEvent(void* unused, int32_t unusedNumber, PIActionDescriptor event);
