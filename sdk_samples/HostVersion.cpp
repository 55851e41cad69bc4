/*
 * Finds out which host program is running, and its version, from the version resource of the
 * executable that loaded this module. ReadHostVersion takes the stage and OS code from the fixed
 * file information. It takes the signature by matching the InternalName text against a name table,
 * and the version numbers from the FileVersion text. When those strings cannot be found under the
 * language prefix, it searches the raw block for them instead. HostVersionForSignatureList reads
 * the record once into g_hostVersion and packs it for a list of accepted signatures.
 * HostVersionForSignature passes the tail of the signature's group in g_hostSignatureGroups as
 * that list.
 */
#include "sdk_samples/HostVersion.h"

#include <windows.h>

#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "sdk_samples/PString.h"

HostVersionRecord g_hostVersion = {};
bool g_hostVersionRead = false;

namespace {

// Packs four characters with the first in the highest byte: 'A','B','C','D' gives 0x41424344.
constexpr int32_t Code(const char (&t)[5]) {
    return int32_t((uint32_t(uint8_t(t[0])) << 24) | (uint32_t(uint8_t(t[1])) << 16) |
                   (uint32_t(uint8_t(t[2])) << 8) | uint32_t(uint8_t(t[3])));
}

struct InternalNameRow {
    const char* name;
    int32_t signature;
};

// Each row pairs an internal-name prefix with the signature SignatureForInternalName returns for
// it.
const InternalNameRow g_hostInternalNames[] = {{"CorelDrw", Code("Cdrw")},
                                               {"PhotoPnt", Code("Mprn")},
                                               {"DeBabelizer Pro", Code("BABL")},
                                               {"Adobe After Effects", Code("FXTC")},
                                               {"Adobe Illustrator", Code("ART5")},
                                               {"PM5", Code("ALD5")},
                                               {"PM6", Code("ALD6")},
                                               {"PM65", Code("AD65")},
                                               {"PhotoDeluxe", Code("PHUT")},
                                               {"Photoshp", Code("8BIM")},
                                               {"Adobe Premiere", Code("PrMr")}};

// Groups of signatures, each ended by 0: asking for one accepts those after it.
const int32_t g_hostSignatureGroups[23] = {Code("Cdrw"),
                                           0,
                                           Code("Mprn"),
                                           0,
                                           Code("BABL"),
                                           0,
                                           Code("FXTC"),
                                           0,
                                           Code("ART3"),
                                           Code("ARTZ"),
                                           Code("ARTY"),
                                           Code("ART5"),
                                           0,
                                           Code("ALD5"),
                                           Code("ALD6"),
                                           Code("AD65"),
                                           0,
                                           Code("PHUT"),
                                           0,
                                           Code("8BIM"),
                                           0,
                                           Code("PrMr"),
                                           0};

// A value found by searching the raw block: copied out within the block's bounds so a
// value at the very end cannot be read past it.
void ValueAt(const char* block, size_t blockSize, size_t start, char* out, size_t outSize) {
    // Stops at the block's end, at a NUL, or one byte short of outSize, and always terminates out,
    // so outSize must be at least 1.
    size_t n = 0;
    while (start + n < blockSize && n + 1 < outSize && block[start + n] != 0) {
        out[n] = block[start + n];
        n++;
    }
    out[n] = 0;
}

int16_t SearchLimit(size_t blockSize) {
    // The search limit is int16, so a larger block is searched only in its first 32,767 bytes.
    return int16_t(blockSize > 32767 ? 32767 : blockSize);
}

} // namespace

void ClearHostVersion(HostVersionRecord* record) {
    record->signature = 0;
    record->major = record->minor = record->fix = 0;
    record->stage = record->reserved = record->osCode = 0;
}

void ApplyFileVersionText(const char* text, HostVersionRecord* record) {
    // Sets only the fields its case reaches and clears none, so ReadHostVersion clears the record
    // first. Example: "5.52" gives whole 5 and fraction 52, which is at least 10, so minor is 5
    // and fix is 2. "5.5" gives minor 5. "5.05" has a two-character fraction worth 5, so fix is 5
    // and minor stays 0. "5.123" gives minor 12 and fix 3. Values over 255 are cut by the uint8
    // casts.
    PString whole, fraction;
    ClearPString(whole);
    ClearPString(fraction);
    AppendPStringBytes(whole, text, 0, int16_t(strnlen(text, kPStringMaxKept)));
    SplitAtDecimalMark(whole, fraction);
    int32_t major = 0, f = 0;
    ParsePStringInteger(whole, &major);
    record->major = uint8_t(major);
    ParsePStringInteger(fraction, &f);
    if (f >= 10) {
        record->minor = uint8_t(f / 10);
        record->fix = uint8_t(f % 10);
    } else if (fraction[0] > 1) {
        record->fix = uint8_t(f);
    } else {
        record->minor = uint8_t(f);
    }
}

void StringFileInfoPrefix(uint32_t lang, char* buffer, int bufferSize) {
    // Example: the default lang 0x04090000 prints as "\StringFileInfo\04090000\".
    std::snprintf(buffer, size_t(bufferSize), "\\StringFileInfo\\%08lx\\", (unsigned long)lang);
}

int16_t ReadHostVersion(void*, HostVersionRecord* record) {
    // Returns -108 only when the block cannot be allocated. Every other failure returns 0, keeping
    // whatever fields were filled so far; ClearHostVersion left the rest zero.
    ClearHostVersion(record);
    char path[256] = {0};
    // A null module names the running executable. Reading at most 255 characters into the zeroed
    // 256-byte buffer keeps it terminated.
    GetModuleFileNameA(nullptr, path, 255);
    DWORD handle = 0;
    const DWORD size = GetFileVersionInfoSizeA(path, &handle);
    std::vector<char> block;
    try {
        // The extra zeroed byte leaves a NUL after the resource data.
        block.assign(size_t(size) + 1, 0);
    } catch (...) {
        return -108;
    }
    // A size of 0 means no version information could be found, so the record stays cleared.
    if (size == 0 || !GetFileVersionInfoA(path, 0, size, block.data()))
        return 0;

    void* value = nullptr;
    UINT length = 0;
    if (VerQueryValueA(block.data(), "\\", &value, &length) && value != nullptr &&
        length >= sizeof(VS_FIXEDFILEINFO)) {
        const auto* info = static_cast<const VS_FIXEDFILEINFO*>(value);
        record->stage = HostStageCode(info->dwFileFlagsMask, info->dwFileFlags);
        record->reserved = 0;
        record->osCode = HostOsCode(info->dwFileOS);
    }
    // The Translation entry's first two 16-bit values become the high and low halves of lang;
    // without them this default is used.
    uint32_t lang = 0x04090000;
    if (VerQueryValueA(block.data(), "\\VarFileInfo\\Translation", &value, &length) &&
        value != nullptr && length >= 4) {
        const auto* pair = static_cast<const uint16_t*>(value);
        lang = (uint32_t(pair[0]) << 16) | pair[1];
    }
    char prefix[64];
    StringFileInfoPrefix(lang, prefix, sizeof prefix);
    std::string query = std::string(prefix) + "InternalName";
    char text[256] = {0};
    // When InternalName is found under the prefix, FileVersion is read under the same prefix and
    // the raw search is skipped.
    if (VerQueryValueA(block.data(), query.c_str(), &value, &length) && value != nullptr) {
        record->signature = SignatureForInternalName(static_cast<const char*>(value));
        query = std::string(prefix) + "FileVersion";
        if (!VerQueryValueA(block.data(), query.c_str(), &value, &length) || value == nullptr)
            return 0;
        // At most 254 characters go into the zeroed 256-byte buffer, so text stays terminated.
        std::strncpy(text, static_cast<const char*>(value), 254);
        ApplyFileVersionText(text, record);
        return 0;
    }
    const int16_t limit = SearchLimit(size);
    int16_t k = FindCText(block.data(), "InternalName", true, limit);
    if (k < 0)
        return 0;
    // The value starts 16 bytes after the match when byte 15 is NUL, and 14 bytes after it
    // otherwise.
    size_t start =
        size_t(k) + 15 < size && block[size_t(k) + 15] == 0 ? size_t(k) + 16 : size_t(k) + 14;
    ValueAt(block.data(), size, start, text, sizeof text);
    record->signature = SignatureForInternalName(text);
    k = FindCText(block.data(), "FileVersion", true, limit);
    if (k < 0)
        return 0;
    // The same rule for FileVersion: 14 bytes after the match when byte 13 is NUL, and 12
    // otherwise.
    start = size_t(k) + 13 < size && block[size_t(k) + 13] == 0 ? size_t(k) + 14 : size_t(k) + 12;
    ValueAt(block.data(), size, start, text, 255);
    ApplyFileVersionText(text, record);
    return 0;
}

int32_t SignatureForInternalName(const char* internalName) {
    // A row matches when its name is found at offset 0, so a longer internal name that begins with
    // it matches too. Rows are tried in order, and the first match wins.
    for (const InternalNameRow& row : g_hostInternalNames)
        if (FindCText(internalName, row.name, true, 255) == 0)
            return row.signature;
    return 0;
}

uint8_t HostStageCode(uint32_t flagsMask, uint32_t flags) {
    // Only flags the mask marks as valid count. Debug wins over pre-release, and anything else is
    // release. The result is never 1, although IsHostStageCode accepts 1.
    const uint32_t both = flagsMask & flags;
    if (both & VS_FF_DEBUG)
        return 0;
    if (both & VS_FF_PRERELEASE)
        return 2;
    return 3;
}

uint8_t HostOsCode(uint32_t fileOs) {
    // Any value other than 1 and 0x40000 maps to 12.
    if (fileOs == 1)
        return 11;
    if (fileOs == 0x40000)
        return 10;
    return 12;
}

bool IsHostOsCode(uint8_t code) {
    return code >= 10 && code <= 12;
}
bool IsHostStageCode(uint8_t code) {
    return code >= 1 && code <= 3;
}
bool IsNonZero(int32_t value) {
    return value != 0;
}

uint32_t HostVersionForSignatureList(void* opaque, const int32_t* signatures) {
    // The first call reads into g_hostVersion and sets g_hostVersionRead even when the read
    // failed; later calls reuse that record. There is no locking.
    if (!g_hostVersionRead) {
        if (ReadHostVersion(opaque, &g_hostVersion) != 0)
            ClearHostVersion(&g_hostVersion);
        g_hostVersionRead = true;
    }
    const HostVersionRecord& v = g_hostVersion;
    // Gives 0 when no name row matched or the fixed file information was not read.
    if (v.signature == 0 || v.osCode == 0)
        return 0;
    for (const int32_t* s = signatures; *s != 0; s++) {
        if (*s == v.signature) {
            // Minor and fix have four bits each: a larger value must not spill into
            // the neighbouring fields.
            return (uint32_t(v.major) << 24) | (uint32_t(v.minor & 0x0F) << 20) |
                   (uint32_t(v.fix & 0x0F) << 16) | uint32_t(v.osCode);
        }
    }
    return 0;
}

uint32_t HostVersionForSignature(void* opaque, int32_t signature) {
    // The list starts at the signature's first occurrence in the groups, so it accepts that
    // signature and any later one in the same group, up to the group's 0. Asking for the third
    // member of a four-member group accepts the third and fourth, not the first two.
    if (signature == 0)
        return 0;
    for (const int32_t& entry : g_hostSignatureGroups)
        if (entry == signature)
            return HostVersionForSignatureList(opaque, &entry);
    return 0;
}
