// The host simulator wired straight to the plug-in code linked into the test program:
// the holders reach the simulated suites without loading the plug-in module.
#pragma once

#include "host_simulator/HostSimulator.h"

namespace testsupport {

// Starts the simulator on the calling thread, forgets earlier recordings, releases the
// suites the plug-in code holds, and makes the simulator's basic suite and plug-in
// reference the ones the plug-in code uses.
hostsim::Simulator& linkHostToPluginCode();

} // namespace testsupport
