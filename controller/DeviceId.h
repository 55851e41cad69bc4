// The device identifier: 32 characters from A-Z and 0-9 derived from the volume serial
// number of C:.
#pragma once

#include <cstdint>
#include <string>

// Reads the serial number of the volume at a root ("C:\\"); false when it cannot.
using VolumeSerialReader = bool (*)(const std::string& rootPath, uint32_t* serial);
bool readVolumeSerial(const std::string& rootPath, uint32_t* serial);
// The reader the identifiers are made from: readVolumeSerial, unless a test has put
// another in its place (set it while no request is being answered).
extern VolumeSerialReader g_volumeSerialReader;

// "" when the volume serial number cannot be read: callers must not store that.
std::string getDeviceId();
// The identifier of the volume at the given root ("C:\\" for getDeviceId); "" when its
// serial number cannot be read.
std::string deviceIdForVolume(const std::string& rootPath);
// n characters of the identifier alphabet mixed from the text and the built-in key;
// "" for an empty text or n <= 0.
std::string mixDeviceId(const std::string& text, int32_t length);
