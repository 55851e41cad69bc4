// The terminology table: constant names of four-character codes (classes, keys,
// enumerations, events, forms, types, units and the dialog modes), in a fixed order that
// lookups scan front to back; where two rows share a code and a category word, the
// earlier row is the one returned.
#pragma once

#include <cstddef>
#include <cstdint>

struct TerminologyEntry {
    int32_t code;
    const char* name;
};

extern const TerminologyEntry g_terminologyTable[];
extern const size_t g_terminologyTableSize;
