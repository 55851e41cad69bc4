// NUL-terminated texts in and out of handles of the host's Handle suite.
#pragma once

#include <cstdint>

#include "host_api/HostTypes.h"

// The buffer receives the handle's text, or stays empty when it does not fit.
void HandleToCString(HostHandle h, char* buffer, int32_t length);
// *out becomes a new handle holding the text and its NUL; null when the host gives none
// or cannot lock the one it gave.
void CStringToHandle(const char* text, HostHandle* out);
// The data address of the handle *h points to.
void* HandleRefData(HostHandle* h);
