// Runs JavaScript inside Photoshop through its JavaScript Scripting Suite.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

class ScriptRunner {
  public:
    ScriptRunner() = default;
    ~ScriptRunner() = default;
    // The script's result text, or "" when the host could not run it.
    std::string Run(std::string script);
};

char16_t* Utf8ToUtf16Alloc(std::string text);
void CopyUtf16(const char16_t* source, char16_t* destination, int32_t count);
std::string Utf16ToString(const char16_t* text);
int32_t HashName(std::string_view text);
