// Converters between host handles and texts, and between doubles and unsigned 16.16
// fixed-point numbers, for the property accessors.
#pragma once

#include <cstdint>
#include <string>

#include "host_api/HostTypes.h"
#include "sdk_samples/PString.h"

// A host handle that is missing, empty or cannot be locked, or an empty text to store.
constexpr int16_t kPropertyHandleError = -30900;

int16_t HandleToString(HostHandle h, std::string& out);
int16_t HandleToWString(HostHandle h, std::wstring& out);
int16_t HandleToPString(HostHandle h, PString out);
int16_t StringToHandle(std::string text, HostHandle* out);
int16_t WStringToHandle(std::wstring text, HostHandle* out);
int32_t DoubleToFixed(double value);
double FixedToDouble(int32_t value);
