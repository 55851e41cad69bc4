// The entry point Photoshop calls (exported undecorated).
#pragma once

#include <cstdint>

extern "C" int32_t AutoPluginMain(const char* caller, const char* selector, void* message);
