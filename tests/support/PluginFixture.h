// Loads the real plug-in module into the host simulator, as Photoshop would.
#pragma once

#include <string>

#include "host_simulator/HostSimulator.h"

namespace testsupport {

// Path of KaveloHelp.8li, built next to the test programs.
std::wstring pluginPath();

// The folder of the running test program, with a trailing backslash.
std::wstring programFolder();

class LoadedPlugin {
  public:
    LoadedPlugin();  // starts the simulator (main window on this thread) and loads
    ~LoadedPlugin(); // shuts down if started and not yet shut down, then unloads
    bool loaded() const;
    int32_t startup();
    int32_t shutdown();
    int32_t call(const char* caller, const char* selector);
    void unload();
    hostsim::Simulator& sim;

  private:
    bool started_ = false;
};

} // namespace testsupport
