// Runs JavaScript inside Photoshop through its JavaScript Scripting Suite, and the text
// helpers for crossing between the plug-in's UTF-8 and the suite's UTF-16.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

class ScriptRunner {
  public:
    ScriptRunner() = default;
    ~ScriptRunner() = default;
    // The script's result text, or "" when the host could not run it. Main thread only.
    // Throws std::range_error("bad conversion"), before any host call, for a script that
    // holds U+0000, and for one that is not valid UTF-8.
    std::string Run(std::string script);
};

// New NUL-terminated UTF-16 copy of UTF-8 text, owned by the caller (delete[]).
// Throws std::range_error("bad conversion") for text that is not valid UTF-8.
char16_t* Utf8ToUtf16Alloc(std::string text);
// Copies count units and stores a 0 unit at index count.
void CopyUtf16(const char16_t* source, char16_t* destination, int32_t count);
// UTF-8 text of a NUL-terminated UTF-16 buffer ("" for null); an unpaired surrogate
// becomes U+FFFD.
std::string Utf16ToString(const char16_t* text);
// djb2 in its XOR form over the bytes of the text.
int32_t HashName(std::string_view text);
