// The walkers of the listener code printer: each prints the statements that rebuild one
// descriptor, list or reference, item by item, nested values one indentation deeper.
// They only read the value they are given and register every variable they declare
// with g_nameRegistry; they run inside GeneratePlayCode on the host's main thread.
#pragma once

#include <string>

#include "host_api/HostApi.h"

void PrintDescriptorCode(PIActionDescriptor descriptor, std::string& text);
void PrintListCode(PIActionList list, std::string& text);
void PrintReferenceCode(PIActionReference reference, std::string& text);
