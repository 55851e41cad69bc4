#include "controller/ReleaseSuitesIfStopped.h"

#include "controller/HostState.h"
#include "host_sdk/SuiteHolder.h"

ReleaseSuitesIfStopped::~ReleaseSuitesIfStopped() {
    try {
        if (g_hostState == nullptr || !g_hostState->started)
            ReleaseHeldSuites();
    } catch (...) {
        // Runs at the host's call boundary: nothing may leave it.
    }
}
