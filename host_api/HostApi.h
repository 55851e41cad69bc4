// The host's plug-in interface as this plug-in uses it.
#pragma once

#include "host_api/HostTypes.h"
#include "host_api/ActionSuites.h"
#include "host_api/OtherSuites.h"
#include "host_api/CallbackTables.h"
