// Console commands that play Photoshop's side of events and focus changes.
#pragma once

#include "host_simulator/Console.h"

namespace hostsim {

void addEventCommands(Console& console);

} // namespace hostsim
