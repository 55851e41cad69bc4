/*
 * Moves NUL-terminated text between C buffers and handles through the sPSHandle suite, locking
 * each handle only while its bytes are copied.
 */
#include "sdk_samples/HandleTexts.h"

#include <cstring>

#include "host_sdk/SuiteHolder.h"

void HandleToCString(HostHandle h, char* buffer, int32_t length) {
    // Without room for even the terminator there is nothing to write.
    if (buffer == nullptr || length <= 0)
        return;
    buffer[0] = 0;
    const int32_t size = sPSHandle->GetSize(h);
    // A handle whose size leaves no room for the NUL is not copied and buffer stays empty, e.g.
    // size 10 with length 10.
    if (size > length - 1)
        return;
    char* data = nullptr;
    HostBoolean previous = 0;
    sPSHandle->SetLock(h, 1, &data, &previous);
    if (data == nullptr)
        return;
    int32_t n = 0;
    while (n < size && data[n] != 0) {
        buffer[n] = data[n];
        n++;
    }
    buffer[n] = 0;
    buffer[length - 1] = 0;
    // The lock goes back to the state SetLock reported, so a handle the caller had locked stays
    // locked.
    sPSHandle->SetLock(h, previous, &data, &previous);
}

void CStringToHandle(const char* text, HostHandle* out) {
    *out = nullptr;
    const size_t n = std::strlen(text) + 1;
    *out = sPSHandle->New(int32_t(n));
    if (*out == nullptr)
        return;
    char* data = nullptr;
    HostBoolean previous = 0;
    sPSHandle->SetLock(*out, 1, &data, &previous);
    if (data == nullptr) {
        // Unlocked, the new handle holds zeros, not the text: it is not handed out.
        sPSHandle->Dispose(*out);
        *out = nullptr;
        return;
    }
    std::memcpy(data, text, n);
    data[n - 1] = 0;
    sPSHandle->SetLock(*out, 0, &data, &previous);
}

void* HandleRefData(HostHandle* h) {
    return *reinterpret_cast<void**>(*h);
}
