// The host's colour services (conversion and the colour picker), colour-component
// helpers, and the channel count and colour space of each image mode.
#pragma once

#include <cstdint>

#include "host_api/CallbackTables.h"

constexpr int16_t kColorNullArgument = -1715;
constexpr int16_t kColorServicesMissing = -30900;

int16_t InitColorRequest(ColorRequest* request);
int16_t ConvertColor(ColorServicesProc proc, int16_t sourceSpace, int16_t resultSpace,
                     int16_t* components);
int16_t RequestColor(ColorServicesProc proc, intptr_t parameter, int16_t* space,
                     int16_t* components);
int16_t SetColorComponents(int16_t* components, int16_t c0, int16_t c1, int16_t c2, int16_t c3);
int16_t CopyColorComponents(int16_t* destination, const int16_t* source);
int16_t ColorComponents8To16(int16_t* destination, const int16_t* source);
int16_t ColorComponents16To8(int16_t* destination, const int16_t* source);
int16_t ModeChannelCount(int16_t mode, int16_t defaultCount);
int16_t ModeColorSpace(int16_t mode);
