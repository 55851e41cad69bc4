/*
 * Turns a type id into a printable terminology name. TypeIdToTerminologyName tries the host for
 * run-time ids, then the terminology table, then the id's code in quotes. Each step writes into
 * the caller's buffer, and the next runs only when the previous one found no name or left the
 * buffer empty.
 */
#include "host_sdk/TerminologyNaming.h"

#include <algorithm>
#include <cstring>

#include "host_sdk/FourCharCodes.h"
#include "host_sdk/SuiteHolder.h"
#include "host_sdk/TerminologyTable.h"

const int16_t g_nameBufferLength = 1000;

namespace {

// Ids below four spaces (and negative ones) are handed out by the host at run time.
constexpr int32_t kFirstFourCharCode = 0x20202020;

bool nameFromHost(int32_t typeId, char* buffer, int32_t length) {
    // The host is never given more than g_nameBufferLength: with a 4000-byte buffer it gets 1000,
    // and the terminator goes at index 999.
    int32_t bound = std::min<int32_t>(length, g_nameBufferLength);
    bool named = sPSActionControl->TypeIDToStringID(DescriptorTypeID(typeId), buffer, bound) == 0;
    buffer[bound - 1] = '\0'; // whatever the host wrote, it ends inside the buffer
    return named;
}

bool nameFromTable(int32_t typeId, const char* category, char* buffer, int32_t length) {
    for (size_t row = 0; row < g_terminologyTableSize; ++row) {
        const TerminologyEntry& entry = g_terminologyTable[row];
        // The category may appear anywhere in the name, so 'Pltf' asked under "form" finds
        // keyPlatform, which is listed before typePlatform.
        if (entry.code != typeId || std::strstr(entry.name, category) == nullptr)
            continue;
        std::strncpy(buffer, entry.name, size_t(length));
        buffer[length - 1] = '\0';
        return true;
    }
    return false;
}

void writeQuotedCode(int32_t typeId, char* buffer, int32_t length) {
    char quoted[7];
    quoted[0] = '\'';
    CodeToChars(uint32_t(typeId), quoted + 1);
    size_t textLength = std::strlen(quoted);
    if (textLength == 5) { // all four characters present
        quoted[5] = '\'';
        quoted[6] = '\0';
        textLength = 6;
    }
    // A short buffer truncates the text: a length of 4 keeps the opening quote and the first two
    // characters.
    size_t copied = std::min(textLength, size_t(length) - 1);
    std::memcpy(buffer, quoted, copied);
    buffer[copied] = '\0';
}

} // namespace

void TypeIdToTerminologyName(int32_t typeId, const char* category, char* buffer, int32_t length) {
    if (buffer == nullptr || length <= 0)
        return;
    buffer[0] = '\0';
    bool found = false;
    if (typeId < kFirstFourCharCode)
        found = nameFromHost(typeId, buffer, length);
    if (!found)
        found = nameFromTable(typeId, category, buffer, length);
    if (!found || buffer[0] == '\0')
        writeQuotedCode(typeId, buffer, length);
}
