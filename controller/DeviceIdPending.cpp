// Placeholder until the device-identifier utilities land: no volume serial is read, so
// no identifier is known. Delete this file when merging them.
#include "controller/DeviceId.h"

std::string getDeviceId() {
    return std::string();
}
