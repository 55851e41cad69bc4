// Environment variables as the process holds them: in UTF-16, as SetEnvironmentVariableW
// left them. The C runtime's narrow copy (getenv) may be older, and holds each value in the
// ANSI code page, where a character outside it (a profile named "Тест" on code page 1252)
// becomes '?'.
#pragma once

#include <string>

// The variable's value, "" when it is not set.
std::wstring environmentVariable(const wchar_t* name);
