#include "tests/support/LinkedHost.h"

#include "controller/HostState.h"
#include "host_sdk/SuiteHolder.h"

namespace testsupport {

hostsim::Simulator& linkHostToPluginCode() {
    hostsim::Simulator& sim = hostsim::Simulator::instance();
    sim.start();
    sim.reset();
    sSPBasic = sim.message().basic;
    // Suites held from an earlier test would hide the refusals this one sets up.
    ReleaseAllSuites();
    HostState* state = HostState::instance();
    state->basicSuite = sim.message().basic;
    state->pluginRef = sim.message().self;
    return sim;
}

} // namespace testsupport
