// Console commands for trying the floating ball by hand: Photoshop's main window
// minimised and restored, the ball's state and a click on it, and the companion's window.
#pragma once

#include "host_simulator/Console.h"

namespace hostsim {

void addBallCommands(Console& console);

} // namespace hostsim
