#include "sdk_samples/HostHandleUtils.h"

#include <windows.h>
#include <shlobj.h>

#include <cstring>
#include <string>

#include "host_sdk/ModuleInstance.h"
#include "host_sdk/SuiteHolder.h"
#include "sdk_samples/HostTables.h"

namespace {

constexpr uint32_t kStringResourceType = 0x53545220; // 'STR '

// A new handle holding the bytes, or null: a handle that cannot be locked would hold
// zeros in place of the bytes, so it is disposed of rather than handed out.
HostHandle BytesToHostHandle(const HostCallbackTable* procs, const void* bytes, int64_t n,
                             uint8_t moveHigh = 0) {
    HostHandle h = NewHostHandle(procs, n);
    if (h == nullptr)
        return nullptr;
    void* data = LockHostHandle(procs, h, moveHigh);
    if (data == nullptr) {
        DisposeHostHandle(procs, h);
        return nullptr;
    }
    std::memcpy(data, bytes, size_t(n));
    UnlockHostHandle(procs, h);
    return h;
}

} // namespace

int16_t AppendHostHandle(const HostCallbackTable* procs, HostHandle* target, HostHandle source) {
    const int64_t n = GetHostHandleSize(procs, source);
    if (n == 0)
        return 0;
    if (target == nullptr)
        return kHostParamError;
    // The target grows before anything is locked: growing may move its bytes, and the
    // source may be the target itself, whose old address would then point at freed memory.
    const bool created = *target == nullptr;
    const int64_t offset = created ? 0 : GetHostHandleSize(procs, *target);
    if (created)
        *target = NewHostHandle(procs, n);
    else if (SetHostHandleSize(procs, *target, offset + n) != 0)
        return kHostMemFullError; // a target that cannot grow takes nothing
    if (*target == nullptr)
        return kHostMemFullError; // no handle could be made: the target stays null
    // Both handles must be locked before anything is kept: a target grown without its
    // bytes would end in zeros and still be reported as appended.
    int16_t status = kHostNoError;
    const char* from = static_cast<const char*>(LockHostHandle(procs, source, 1));
    char* to = from != nullptr ? static_cast<char*>(LockHostHandle(procs, *target, 1)) : nullptr;
    if (to != nullptr && GetHostHandleSize(procs, *target) >= offset + n)
        std::memcpy(to + offset, from, size_t(n)); // one handle: [0, n) onto [n, 2n), apart
    else
        status = kHostMemFullError;
    if (to != nullptr)
        UnlockHostHandle(procs, *target);
    if (from != nullptr)
        UnlockHostHandle(procs, source);
    // The target goes back to what it was: null, or its old size and bytes.
    if (status != kHostNoError && created) {
        DisposeHostHandle(procs, *target);
        *target = nullptr;
    } else if (status != kHostNoError) {
        SetHostHandleSize(procs, *target, offset);
    }
    return status;
}

int16_t CopyToNewHostHandle(const HostCallbackTable* procs, HostHandle* target, HostHandle source) {
    if (target == nullptr || *target != nullptr)
        return kHostParamError;
    return AppendHostHandle(procs, target, source);
}

HostHandle LoadResourceToHandle(const HostCallbackTable* procs, uint32_t type, int32_t id,
                                int64_t* size) {
    *size = 0;
    HINSTANCE module = GetModuleInstance(nullptr);
    if (type == kStringResourceType) {
        char text[255] = {0};
        const int n = LoadStringA(module, UINT(id), text, sizeof text);
        if (n <= 0)
            return nullptr;
        // The length byte, the text and a NUL: a PString with its terminator.
        unsigned char layout[sizeof text + 2];
        layout[0] = static_cast<unsigned char>(n);
        std::memcpy(layout + 1, text, size_t(n));
        layout[n + 1] = 0;
        HostHandle h = BytesToHostHandle(procs, layout, n + 2, 1);
        *size = h != nullptr ? n + 2 : 0;
        return h;
    }
    const std::string name = "#" + std::to_string(id);
    char typeName[5];
    CodeToCString(int32_t(type), typeName);
    HRSRC found = FindResourceA(module, name.c_str(), typeName);
    if (found == nullptr)
        return nullptr;
    HGLOBAL loaded = LoadResource(module, found);
    const DWORD bytes = SizeofResource(module, found);
    // Only a handle that received the resource's bytes is handed out: one the host could
    // not lock, or a resource that could not be read, would pass zeros for its contents.
    const void* source = loaded != nullptr && bytes > 0 ? LockResource(loaded) : nullptr;
    HostHandle h = source != nullptr ? BytesToHostHandle(procs, source, bytes, 1) : nullptr;
    if (loaded != nullptr)
        FreeResource(loaded);
    *size = h != nullptr ? bytes : 0;
    return h;
}

void LoadStringToPString(const HostCallbackTable* procs, int32_t id, PString out) {
    int64_t size = 0;
    HostHandle h = LoadResourceToHandle(procs, kStringResourceType, id, &size);
    ClearPString(out);
    if (h == nullptr)
        return;
    if (size > 1) {
        const void* data = LockHostHandle(procs, h, 1);
        if (data != nullptr) {
            std::memcpy(out, data, size_t(size > 256 ? 256 : size));
            UnlockHostHandle(procs, h);
        }
    }
    DisposeHostHandle(procs, h);
}

void CopyHostHandleToBuffer(const HostCallbackTable* procs, HostHandle h, char* buffer,
                            int64_t length) {
    // The terminators go only where the buffer has room for them.
    if (buffer == nullptr || length <= 0)
        return;
    buffer[0] = 0;
    if (length > 1)
        buffer[1] = 0;
    if (h == nullptr)
        return;
    const char* data = static_cast<const char*>(LockHostHandle(procs, h, 0));
    if (data != nullptr) {
        int64_t n = GetHostHandleSize(procs, h);
        if (n > length - 1)
            n = length - 1;
        std::memcpy(buffer, data, size_t(n));
        buffer[n] = 0;
    }
    UnlockHostHandle(procs, h);
}

HostHandle CStringToHostHandle(const HostCallbackTable* procs, const char* text) {
    // Measured in full, not with CStringLength, which stops counting at 32,767: a longer
    // text would come back cut short as if it were whole.
    return BytesToHostHandle(procs, text, int64_t(std::strlen(text)));
}

void HostHandleToPString(const HostCallbackTable* procs, HostHandle h, PString out) {
    ClearPString(out);
    if (h == nullptr)
        return;
    const void* data = LockHostHandle(procs, h, 0);
    if (data != nullptr) {
        int64_t n = GetHostHandleSize(procs, h);
        if (n > kPStringMaxKept)
            n = kPStringMaxKept;
        AppendPStringBytes(out, data, 0, int16_t(n));
    }
    UnlockHostHandle(procs, h);
}

HostHandle PStringToHostHandle(const HostCallbackTable* procs, const PString s) {
    return BytesToHostHandle(procs, s + 1, s[0]);
}

void ReadHostHandleVersion(const HostCallbackTable* procs, HostHandle h, int32_t* major,
                           int32_t* minor, int32_t* fix) {
    if (h == nullptr || major == nullptr || minor == nullptr || fix == nullptr)
        return;
    *major = *minor = *fix = 0;
    const char* data = static_cast<const char*>(LockHostHandle(procs, h, 0));
    if (data != nullptr) {
        const int64_t size = GetHostHandleSize(procs, h);
        int32_t* numbers[3] = {major, minor, fix};
        for (int i = 0; i < 3; i++) {
            if ((i + 1) * 4 > size)
                break;
            std::memcpy(numbers[i], data + i * 4, 4);
            ByteSwap32(numbers[i]);
        }
    }
    UnlockHostHandle(procs, h);
}

void HostHandleVersionText(const HostCallbackTable* procs, HostHandle h, PString out) {
    ClearPString(out);
    int32_t numbers[3] = {0, 0, 0};
    ReadHostHandleVersion(procs, h, &numbers[0], &numbers[1], &numbers[2]);
    for (int i = 0; i < 3; i++) {
        if (i > 0)
            AppendPStringChar(out, '.');
        PString digits;
        NumToPString(numbers[i], digits);
        AppendPStringBytes(out, digits, 1, digits[0]);
    }
}

void* LockOrCreateStateRecord(int16_t* result, void* data, const HostCallbackTable* procs,
                              int64_t size, HostHandle* state, StateRecordInit init) {
    if (state == nullptr)
        return nullptr;
    const bool creating = *state == nullptr;
    // A new record too small for its two leading pointers would be written past its end;
    // an existing record keeps the size it was made with, whatever is asked now.
    if (creating && size < int64_t(sizeof(StateRecordHead)))
        return nullptr;
    HostHandle h = creating ? NewHostHandle(procs, size) : *state;
    if (h == nullptr)
        return nullptr;
    auto* record = static_cast<StateRecordHead*>(LockHostHandle(procs, h, 1));
    if (record == nullptr) {
        if (creating)
            DisposeHostHandle(procs, h);
        return nullptr;
    }
    record->result = result;
    if (result != nullptr)
        *result = 0;
    record->data = data;
    if (creating) {
        if (init != nullptr)
            init(record);
        *state = h;
    }
    return record;
}

int16_t ReportErrorText(unsigned char* destination, const PString message) {
    if (destination != nullptr) {
        ClearPString(destination);
        AppendPStringBytes(destination, message, 1, message[0]);
    }
    return kErrorTextReported;
}

int32_t GetDesktopPath(char* path, int32_t length) {
    if (path == nullptr)
        return int32_t(kParmError);
    // The shell writes up to MAX_PATH bytes: take them locally, then copy what the
    // caller's buffer holds.
    char folder[MAX_PATH + 2] = {0};
    if (SUCCEEDED(SHGetFolderPathA(nullptr, CSIDL_DESKTOPDIRECTORY, nullptr, 0, folder)))
        std::strcat(folder, "\\");
    else
        std::strcpy(folder, "C:\\");
    if (length > 0) {
        const size_t n = std::min<size_t>(std::strlen(folder), size_t(length) - 1);
        std::memcpy(path, folder, n);
        path[n] = 0;
    }
    return 0;
}
