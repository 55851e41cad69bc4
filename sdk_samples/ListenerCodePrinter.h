// Turns a host event and its descriptor into the C source of a function that rebuilds
// the descriptor with the host's action suites and plays the event again.
#pragma once

#include <cstdint>
#include <string>

#include "host_api/HostApi.h"
#include "sdk_samples/ListenerPrintConventions.h"

// The printed function; empty when one of the action suites is unavailable. Only reads
// `descriptor` (null for an event without one). Host main thread only, one at a time.
std::string GeneratePlayCode(DescriptorEventID eventId, PIActionDescriptor descriptor);

// Prints the event's code when `enabled` is set and drops it; always returns -1.
int32_t TraceEvent(bool& enabled, std::string eventName, DescriptorEventID eventId,
                   PIActionDescriptor descriptor);

// One freeing statement per registered name, in registration order.
void PrintFreeStatements(const VariableNameRegistry& registry, std::string& text);
