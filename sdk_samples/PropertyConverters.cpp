#include "sdk_samples/PropertyConverters.h"

#include <cmath>
#include <cstring>

#include "host_sdk/SuiteHolder.h"

namespace {

// Locks the handle and gives its data and size; null data when it cannot be had.
char* LockedData(HostHandle h, int32_t& size) {
    size = sPSHandle->GetSize(h);
    if (size <= 0)
        return nullptr;
    char* data = nullptr;
    HostBoolean previous = 0;
    sPSHandle->SetLock(h, 1, &data, &previous);
    return data;
}

void Unlock(HostHandle h) {
    char* data = nullptr;
    HostBoolean previous = 0;
    sPSHandle->SetLock(h, 0, &data, &previous);
}

int16_t BytesToNewHandle(const void* bytes, int32_t size, HostHandle* out) {
    *out = nullptr;
    if (size <= 0)
        return kPropertyHandleError;
    *out = sPSHandle->New(size);
    if (*out == nullptr)
        return kPropertyHandleError;
    char* data = nullptr;
    HostBoolean previous = 0;
    sPSHandle->SetLock(*out, 1, &data, &previous);
    if (data == nullptr) {
        sPSHandle->Dispose(*out);
        *out = nullptr;
        return kPropertyHandleError;
    }
    std::memcpy(data, bytes, size_t(size));
    Unlock(*out);
    return 0;
}

} // namespace

int16_t HandleToString(HostHandle h, std::string& out) {
    out.clear();
    int32_t size = 0;
    const char* data = LockedData(h, size);
    if (data == nullptr)
        return kPropertyHandleError;
    out.assign(data, size_t(size));
    Unlock(h);
    return 0;
}

int16_t HandleToWString(HostHandle h, std::wstring& out) {
    out.clear();
    int32_t size = 0;
    const char* data = LockedData(h, size);
    if (data == nullptr)
        return kPropertyHandleError;
    out.resize(size_t(size) / 2);
    std::memcpy(&out[0], data, out.size() * 2);
    Unlock(h);
    return 0;
}

// The handle holds the bare characters, as the other converters read it. A PString takes
// at most 254 of them (with the NUL after them): longer texts are cut, never written
// past the 256-byte buffer.
int16_t HandleToPString(HostHandle h, PString out) {
    ClearPString(out);
    int32_t size = 0;
    const char* data = LockedData(h, size);
    if (data == nullptr)
        return kPropertyHandleError;
    AppendPStringBytes(out, data, 0, int16_t(size > kPStringMaxKept ? kPStringMaxKept : size));
    Unlock(h);
    return 0;
}

int16_t StringToHandle(std::string text, HostHandle* out) {
    return BytesToNewHandle(text.data(), int32_t(text.size()), out);
}

int16_t WStringToHandle(std::wstring text, HostHandle* out) {
    static_assert(sizeof(wchar_t) == 2, "UTF-16 units");
    return BytesToNewHandle(text.data(), int32_t(text.size() * 2), out);
}

// Values outside the unsigned 16.16 range are clamped to it (NaN gives 0).
int32_t DoubleToFixed(double value) {
    if (!(value > 0))
        return 0;
    if (value >= 65536.0)
        return int32_t(0xFFFFFFFFu);
    const auto i = uint32_t(value) & 0xFFFF;
    const auto f = uint32_t((value - double(i)) * 65536.0) & 0xFFFF;
    return int32_t(i * 65536u + f);
}

double FixedToDouble(int32_t value) {
    const auto u = uint32_t(value);
    return double(u >> 16) + double(u & 0xFFFF) / 65536.0;
}
