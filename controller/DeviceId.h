// The device identifier: 32 characters from A-Z and 0-9 derived from the volume serial
// number of C:.
#pragma once

#include <cstdint>
#include <string>

std::string getDeviceId();
std::string mixDeviceId(const std::string& text, int32_t length);
