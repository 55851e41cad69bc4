#include "controller/HostState.h"

std::string HostState::handleRequest(std::string) { return std::string(); }
