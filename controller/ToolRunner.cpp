#include <iostream>

#include "controller/HostState.h"

int32_t HostState::launchCompanion() {
    std::cout << "Kavelo" << std::endl;
    return 0;
}
