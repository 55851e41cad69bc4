/*
 * Wraps a colour-services callback supplied by the host. Each call fills a default ColorRequest,
 * copies four components in, and copies results back only when the callback returns 0, passing its
 * status through. Null arguments and a missing callback return fixed codes before the callback is
 * reached. Helpers scale components between 8 and 16 bits and look up per-mode channel counts and
 * colour spaces.
 */
#include "sdk_samples/ColorServices.h"

namespace {

// Both tables have one entry per mode index from 0 to 17; other modes take the fallbacks.
constexpr int kModeCount = 18;
// Marks modes whose channel count comes from the caller's defaultCount.
constexpr int16_t kUseDefault = -1;
constexpr int16_t kModeChannels[kModeCount] = {1, 1, 3, 3, 4, 3,           3, kUseDefault, 1,
                                               3, 1, 3, 3, 4, kUseDefault, 1, 3,           1};
constexpr int16_t kModeSpaces[kModeCount] = {-1, 4, -1, 0, 2, 5,  1, -1, 4,
                                             3,  4, 0,  3, 2, -1, 4, 0,  4};

void CopyFour(int16_t* destination, const int16_t* source) {
    for (int i = 0; i < 4; i++)
        destination[i] = source[i];
}

} // namespace

// Selector 1 is the default that ConvertColor sends unchanged; RequestColor sets 0 itself.
int16_t InitColorRequest(ColorRequest* request) {
    if (request == nullptr)
        return kColorNullArgument;
    request->size = int32_t(sizeof(ColorRequest));
    request->selector = 1;
    request->sourceSpace = 0;
    request->resultSpace = -1;
    request->reserved1 = nullptr;
    request->reserved2 = nullptr;
    for (int16_t& c : request->components)
        c = 0;
    request->reserved3 = nullptr;
    request->parameter = 0;
    return 0;
}

int16_t ConvertColor(ColorServicesProc proc, int16_t sourceSpace, int16_t resultSpace,
                     int16_t* components) {
    if (proc == nullptr)
        return kColorServicesMissing;
    if (components == nullptr)
        return kColorNullArgument;
    // A fresh request on the stack each call; the caller's components change only on success.
    ColorRequest request;
    InitColorRequest(&request);
    CopyFour(request.components, components);
    request.sourceSpace = sourceSpace;
    request.resultSpace = resultSpace;
    const int16_t status = proc(&request);
    if (status == 0)
        CopyFour(components, request.components);
    return status;
}

// space is in and out: it supplies sourceSpace and, on success, receives resultSpace.
int16_t RequestColor(ColorServicesProc proc, intptr_t parameter, int16_t* space,
                     int16_t* components) {
    if (proc == nullptr)
        return kColorServicesMissing;
    if (space == nullptr || components == nullptr)
        return kColorNullArgument;
    ColorRequest request;
    InitColorRequest(&request);
    request.selector = 0;
    request.parameter = parameter;
    request.sourceSpace = *space;
    CopyFour(request.components, components);
    const int16_t status = proc(&request);
    if (status == 0) {
        CopyFour(components, request.components);
        *space = request.resultSpace;
    }
    return status;
}

int16_t SetColorComponents(int16_t* components, int16_t c0, int16_t c1, int16_t c2, int16_t c3) {
    if (components == nullptr)
        return kColorNullArgument;
    components[0] = c0;
    components[1] = c1;
    components[2] = c2;
    components[3] = c3;
    return 0;
}

int16_t CopyColorComponents(int16_t* destination, const int16_t* source) {
    if (destination == nullptr || source == nullptr)
        return kColorNullArgument;
    CopyFour(destination, source);
    return 0;
}

// Multiplies by 256 and keeps the low 16 bits: 1 becomes 256, and 255 becomes 65280, stored as
// -256.
int16_t ColorComponents8To16(int16_t* destination, const int16_t* source) {
    if (destination == nullptr || source == nullptr)
        return kColorNullArgument;
    for (int i = 0; i < 4; i++)
        destination[i] = int16_t(uint16_t(source[i] * 256));
    return 0;
}

// Read as unsigned before the shift, so -256 (0xFF00) gives back 255 and an 8 to 16 to 8 round
// trip keeps the value.
int16_t ColorComponents16To8(int16_t* destination, const int16_t* source) {
    if (destination == nullptr || source == nullptr)
        return kColorNullArgument;
    for (int i = 0; i < 4; i++)
        destination[i] = int16_t(uint16_t(source[i]) >> 8);
    return 0;
}

// Mode 3 gives 3 from the table; a marked mode or one outside 0 to 17 gives defaultCount.
int16_t ModeChannelCount(int16_t mode, int16_t defaultCount) {
    if (mode < 0 || mode >= kModeCount || kModeChannels[mode] == kUseDefault)
        return defaultCount;
    return kModeChannels[mode];
}

// An out-of-range mode gives -1, the same value some table entries hold.
int16_t ModeColorSpace(int16_t mode) {
    return (mode < 0 || mode >= kModeCount) ? int16_t(-1) : kModeSpaces[mode];
}
