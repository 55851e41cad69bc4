// Readers of action-descriptor keys found by their terminology names ("keyTo", "active"):
// each walks the keys in order, names every key under "key" and takes the first key of
// the wanted name whose value type it accepts.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "host_api/HostTypes.h"

// Size of the readers' name buffers and the length they pass to the naming.
extern const int16_t g_keyNameBufferLength;

// The enumeration value's name of the first 'enum' key named `keyName`, else `fallback`.
std::string GetDescriptorValue(PIActionDescriptor descriptor, const std::string& keyName,
                               const std::string& fallback);
// Whether the first 'bool' or 'enum' key named `keyName` reads as exactly 1, else `fallback`.
bool GetDescriptorValue(PIActionDescriptor descriptor, const std::string& keyName, bool fallback);

// 0 with `keyId` set when a key of that name exists; -1 otherwise (null descriptor,
// unreadable key count or no such key). After a miss `keyId` holds the last key examined.
int16_t DescriptorHasKey(const std::string& keyName, PIActionDescriptor descriptor,
                         uint32_t& keyId);

// The unit-double values of the named keys, in order, each rounded up (toward +infinity)
// to two decimals: 10.001 gives 10.01 and -10.009 gives -10.0, while a value that is
// two-decimal but for binary noise stays (1.1 gives 1.1, not 1.11). Empty as soon as one
// name is missing.
std::vector<float> GetDescriptorNumbers(PIActionDescriptor descriptor,
                                        const std::vector<std::string>& keyNames);
// The same numbers as doubles, each the nearest double to its two decimals: the form to
// write as text (the float nearest 4.35 prints as 4.349999904632568).
std::vector<double> GetDescriptorTwoDecimals(PIActionDescriptor descriptor,
                                             const std::vector<std::string>& keyNames);

// The object descriptor of the first 'Objc' key named `keyName`, or null. The caller frees it.
PIActionDescriptor GetDescriptorObject(PIActionDescriptor descriptor, const std::string& keyName);
