// Names a type id by its terminology name ("keyTo", "enumNone", "classLayer"): run-time
// ids through the host, four-character codes through the terminology table, and anything
// else as its code between single quotes.
#pragma once

#include <cstdint>

// The name-length bound the host is told at most; also the code printer's buffer size.
extern const int16_t g_nameBufferLength;

// Writes the name of `typeId` under `category` ("key", "enum", "event", "class", "type",
// "form", "unit") into `buffer`, never more than `length` bytes and always NUL-terminated;
// a length of 0 or less (or a null buffer) writes nothing. Raises the action-control
// holder's error when the host must be asked and its suite cannot be had.
void TypeIdToTerminologyName(int32_t typeId, const char* category, char* buffer, int32_t length);
