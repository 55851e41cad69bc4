// Temporary: stand-ins until the process utilities land. Delete this file when they do.
#include "controller/ProcessUtils.h"

uint32_t findProcessIdByName(const std::string&) {
    return 0;
}

HWND launchApp(const std::string&, const std::string&) {
    return nullptr;
}
