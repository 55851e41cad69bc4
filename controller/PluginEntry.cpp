// The one entry point Photoshop calls, always on its main thread.
#include <cstdint>

#include "controller/ConfigStore.h"
#include "controller/HostState.h"
#include "controller/PluginEntry.h"
#include "controller/ReleaseSuitesIfStopped.h"
#include "host_sdk/PlayHelpers.h"
#include "host_sdk/SuiteHolder.h"

namespace {

// Texts are compared only through the host's own string-equality entry.
bool hostTextEquals(const SPBasicSuite* basic, const char* a, const char* b) {
    return basic->IsEqual(a, b) != 0;
}

} // namespace

// Every call stores the basic suite and this plug-in's reference before dispatching, so code run
// for any selector sees the current values.
extern "C" int32_t AutoPluginMain(const char* caller, const char* selector, void* message) {
    int32_t result = 0;
    try {
        // Both guards are locals, so their destructors run on every exit: the early About return,
        // the normal return and the unwinding before the catch.
        ConfigFileOffLimits mainThread;
        ReleaseSuitesIfStopped releaseIfStopped;
        auto* data = static_cast<SPMessageData*>(message);
        sSPBasic = data->basic;
        HostState* state = HostState::instance();
        state->basicSuite = data->basic;
        state->pluginRef = data->self;

        if (hostTextEquals(sSPBasic, caller, "SP Interface")) {
            if (hostTextEquals(sSPBasic, selector, "About")) {
                // About returns 0 at once and skips the Photoshop-caller checks below.
                state->launchCompanion();
                return 0;
            }
            // Only Startup and Shutdown set result; any other selector from this caller leaves it
            // at 0.
            if (hostTextEquals(sSPBasic, selector, "Startup"))
                result = state->startup();
            if (hostTextEquals(sSPBasic, selector, "Shutdown"))
                result = state->shutdown();
        }
        if (hostTextEquals(sSPBasic, caller, "PS Photoshop")) {
            // This selection runs for every selector from this caller, before the "Do It" test.
            SelectByName(FourCC("Lyr "), "Background");
            if (hostTextEquals(sSPBasic, selector, "Do It"))
                state->launchCompanion();
        }
        return result;
    } catch (...) {
        // A nonzero code already set is kept; otherwise any exception is reported as kParmError,
        // including one thrown before dispatch.
        return result != 0 ? result : int32_t(kParmError);
    }
}
