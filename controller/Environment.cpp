#include "controller/Environment.h"

#include <windows.h>

#include <stdexcept>

std::wstring environmentVariable(const wchar_t* name) {
    // The variable may grow between the two calls; a few tries settle it.
    for (int tries = 0; tries < 3; ++tries) {
        DWORD size = GetEnvironmentVariableW(name, nullptr, 0);
        if (size == 0)
            return std::wstring();
        std::wstring value(size, L'\0');
        DWORD length = GetEnvironmentVariableW(name, &value[0], size);
        if (length < size) {
            value.resize(length);
            return value;
        }
    }
    throw std::runtime_error("an environment variable keeps changing while it is read");
}
