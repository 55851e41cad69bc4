/*
 * Prints the Unicode comment for strings and the alias lines for alias values, and frees the host
 * descriptors and references that the walkers hold.
 */
#include "sdk_samples/ListenerValueTexts.h"

#include <vector>

#include "host_sdk/SuiteHolder.h"
#include "sdk_samples/HandleTexts.h"
#include "sdk_samples/ListenerPrintConventions.h"

#include <windows.h>

namespace {
constexpr int32_t kAliasPathLength = 512;
}

void PrintUnicodeStringComment(ASZString string, std::string& text) {
    if (string == nullptr)
        return;
    const uint32_t units = sASZString->LengthAsUnicodeCString(string);
    std::vector<char16_t> wide(size_t(units) + 1, u'\0');
    sASZString->AsUnicodeCString(string, wide.data(), units + 1, 0);
    if (units == 0)
        return;
    // Treats the UTF-16 units as wchar_t, which is 16 bits on Windows, for the conversion calls.
    const auto* source = reinterpret_cast<const wchar_t*>(wide.data());
    // The first call only sizes the UTF-8 text; the second converts into a buffer of that size. A
    // failure of either prints nothing.
    const int size =
        WideCharToMultiByte(CP_UTF8, 0, source, int(units), nullptr, 0, nullptr, nullptr);
    if (size <= 0)
        return;
    std::string utf8(size_t(size), '\0');
    if (WideCharToMultiByte(CP_UTF8, 0, source, int(units), &utf8[0], size, nullptr, nullptr) <= 0)
        return;
    PrintLine(text, "// Unicode String as UTF8: " + utf8);
}

void PrintAliasLines(HostHandle alias, const std::string& statement, std::string& text) {
    // Zero-filled, so a null alias prints FullPathToAlias with an empty path.
    char path[kAliasPathLength] = {};
    if (alias != nullptr)
        HandleToCString(alias, path, kAliasPathLength);
    PrintLine(text, "// Move this to the top of the routine!");
    PrintLine(text, "Handle aliasValue = NULL;");
    PrintLine(text, std::string("FullPathToAlias(\"") + path + "\", aliasValue);");
    PrintLine(text, statement);
    g_nameRegistry->AddAliasValue(alias);
    // The getter hands out a handle of the caller's.
    if (alias != nullptr)
        sPSHandle->Dispose(alias);
}

void HeldDescriptor::Free() {
    if (value != nullptr)
        sPSActionDescriptor->Free(value);
    // Nulling the value makes a second Free, or the destructor after an explicit Free, do nothing.
    value = nullptr;
}

void HeldReference::Free() {
    if (value != nullptr)
        sPSActionReference->Free(value);
    value = nullptr;
}
