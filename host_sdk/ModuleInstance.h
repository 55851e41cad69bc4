// The instance handle of the plug-in's own module.
#pragma once

#include <windows.h>

#include "host_api/HostTypes.h"

extern HINSTANCE g_moduleInstance;

// With a plug-in reference, first refreshes the cached handle from the SP Access suite.
HINSTANCE GetModuleInstance(SPPluginRef plugin);
