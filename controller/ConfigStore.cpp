#include "controller/HostState.h"

std::string HostState::readConfig() { return std::string(); }

void HostState::writeConfig(std::string) {}
