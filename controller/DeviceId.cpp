/*
 * Turns the serial number of a volume into a fixed-length identifier: the serial is written as
 * eight hexadecimal digits, and mixDeviceId folds those digits with the built-in key, one
 * character at a time, into 32 letters and digits. g_volumeSerialReader is the only way a serial
 * is read, so a test can swap the reader and get a known identifier.
 */
#include "controller/DeviceId.h"

#include <cstdio>

#include <windows.h>

namespace {

constexpr char kIdAlphabet[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZ0123456789";
constexpr int kIdAlphabetSize = 36;
constexpr char kIdKey[] = "q2r5s1t8u3v6w9x4y7z0k3m6n1p8r4t7";
constexpr int kIdKeySize = 32;
constexpr int32_t kDeviceIdLength = 32;

} // namespace

std::string mixDeviceId(const std::string& text, int32_t length) {
    if (text.empty() || length <= 0)
        return std::string();
    std::string result(size_t(length), '\0');
    // Both the text and the key repeat as needed: an eight-digit text is used at i % 8, the key at
    // i % 32.
    for (int32_t i = 0; i < length; ++i) {
        // Signed bytes and a 64-bit exclusive or taken as unsigned: the derivation the
        // identifiers already stored by users were made with.
        int64_t mixed = int64_t(static_cast<signed char>(text[size_t(i) % text.size()])) ^
                        int64_t(static_cast<signed char>(kIdKey[i % kIdKeySize]));
        // Taken as unsigned, the remainder falls in 0..35, so every index lands inside the 36
        // letters and digits.
        result[size_t(i)] = kIdAlphabet[uint64_t(mixed) % kIdAlphabetSize];
    }
    return result;
}

bool readVolumeSerial(const std::string& rootPath, uint32_t* serial) {
    DWORD number = 0;
    if (!GetVolumeInformationA(rootPath.c_str(), nullptr, 0, &number, nullptr, nullptr, nullptr, 0))
        return false;
    *serial = number;
    return true;
}

VolumeSerialReader g_volumeSerialReader = readVolumeSerial;

std::string deviceIdForVolume(const std::string& rootPath) {
    uint32_t serial = 0;
    if (!g_volumeSerialReader(rootPath, &serial))
        return std::string();
    char digits[9] = {0};
    // Always eight uppercase, zero-padded hexadecimal digits: serial 0x1A2B gives "00001A2B", and
    // the ninth byte holds the terminator.
    std::snprintf(digits, sizeof digits, "%08lX", static_cast<unsigned long>(serial));
    return mixDeviceId(digits, kDeviceIdLength);
}

std::string getDeviceId() {
    return deviceIdForVolume("C:\\");
}
