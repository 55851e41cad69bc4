#include <iostream>

#include "controller/HostState.h"

int32_t HostState::launchCompanion() {
    std::cout << "Kavelo" << std::endl;
    return 0;
}

std::string HostState::getCompanionAppPath() { return std::string(); }

bool HostState::runTool(std::string) { return false; }
