// Which host program we run in and its version, from the running executable's version
// resource; read once, kept, and handed out packed for a caller's host signature.
#pragma once

#include <cstdint>

struct HostVersionRecord {
    int32_t signature;
    uint8_t major;
    uint8_t minor;
    uint8_t fix;
    uint8_t stage; // 0 debug, 2 pre-release, 3 release
    uint8_t reserved;
    uint8_t osCode; // 10, 11 or 12; 0 when the fixed file information was not read
};

extern HostVersionRecord g_hostVersion;
extern bool g_hostVersionRead;

int16_t ReadHostVersion(void* opaque, HostVersionRecord* record);
void ClearHostVersion(HostVersionRecord* record);
uint32_t HostVersionForSignatureList(void* opaque, const int32_t* signatures);
uint32_t HostVersionForSignature(void* opaque, int32_t signature);
int32_t SignatureForInternalName(const char* internalName);
uint8_t HostStageCode(uint32_t flagsMask, uint32_t flags);
uint8_t HostOsCode(uint32_t fileOs);
bool IsHostOsCode(uint8_t code);
bool IsHostStageCode(uint8_t code);
bool IsNonZero(int32_t value);

// Applies the FileVersion text rule ("5.52" gives 5.5.2) to the record.
void ApplyFileVersionText(const char* text, HostVersionRecord* record);
// "\StringFileInfo\" + lang as 8 lower-case hex digits + "\".
void StringFileInfoPrefix(uint32_t lang, char* buffer, int bufferSize);
