/*
 * Loads the plug-in module from the test program's own folder into the simulator singleton and
 * calls its entry point by caller and selector names. startup and shutdown set started_, so the
 * destructor sends Shutdown only to a plug-in still started, before unloading it.
 */
#include "tests/support/PluginFixture.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace testsupport {

std::wstring programFolder() {
    wchar_t path[MAX_PATH] = {0};
    GetModuleFileNameW(nullptr, path, MAX_PATH);
    std::wstring folder(path);
    // find_last_of gives the separator's index, and +1 keeps the separator. A path with no
    // separator gives npos, and npos + 1 wraps to 0, giving an empty string.
    return folder.substr(0, folder.find_last_of(L"\\/") + 1);
}

std::wstring pluginPath() {
    return programFolder() + L"KaveloHelp.8li";
}

LoadedPlugin::LoadedPlugin() : sim(hostsim::Simulator::instance()) {
    sim.start();
    sim.reset();
    sim.loadPlugin(pluginPath());
}

LoadedPlugin::~LoadedPlugin() {
    if (started_)
        shutdown();
    unload();
}

bool LoadedPlugin::loaded() const {
    return sim.pluginLoaded();
}

int32_t LoadedPlugin::startup() {
    // Set even when Startup returns an error, so the destructor still sends Shutdown.
    started_ = true;
    return sim.call("SP Interface", "Startup");
}

int32_t LoadedPlugin::shutdown() {
    started_ = false;
    return sim.call("SP Interface", "Shutdown");
}

int32_t LoadedPlugin::call(const char* caller, const char* selector) {
    return sim.call(caller, selector);
}

void LoadedPlugin::unload() {
    bool wasLoaded = sim.pluginLoaded();
    sim.unloadPlugin();
    // The module's detach runs under the loader lock: nothing in it may call the host.
    if (wasLoaded) {
        EXPECT_EQ(sim.callsDuringUnload(), std::vector<std::string>());
    }
}

} // namespace testsupport
