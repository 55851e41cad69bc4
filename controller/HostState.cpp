#include "controller/HostState.h"

HostState* g_hostState = nullptr;

// The first call comes from AutoPluginMain on the main thread, before any other thread
// of the plug-in exists, so no lock is needed.
HostState* HostState::instance() {
    if (g_hostState == nullptr)
        g_hostState = new HostState();
    return g_hostState;
}

void HostState::clearOneShotFlag() {
    if (oneShotFlag)
        oneShotFlag = false;
}

std::string HostState::getHostVersion() {
    std::lock_guard<std::mutex> lock(stateMutex);
    return hostVersion;
}

void HostState::setHostVersion(std::string version) {
    std::lock_guard<std::mutex> lock(stateMutex);
    hostVersion = std::move(version);
}

std::string HostState::getAppPath() {
    std::lock_guard<std::mutex> lock(stateMutex);
    return appPath;
}
