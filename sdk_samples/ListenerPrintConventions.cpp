/*
 * Shared printing helpers: the variable name registry, indented lines, handle and float texts, and
 * the naming of ids, which prints a lookup line whenever an id is a run-time one.
 */
#include "sdk_samples/ListenerPrintConventions.h"

#include <charconv>

#include "host_sdk/TerminologyNaming.h"

VariableNameRegistry* g_nameRegistry = nullptr;
int16_t g_indentLevel = 0;

void VariableNameRegistry::AddName(const char* prefix, const void* handle) {
    Append(std::string(prefix) + HandleText(handle));
}

void VariableNameRegistry::AddAliasValue(const void*) {
    Append("aliasValue");
}

void VariableNameRegistry::Append(const std::string& name) {
    // Each name gets its own owned copy, so the pointers that Name returns stay valid as the
    // vector grows.
    std::unique_ptr<char[]> block(new char[name.size() + 1]);
    name.copy(block.get(), name.size());
    block[name.size()] = '\0';
    names_.push_back(std::move(block));
}

void PrintIndent(std::string& text) {
    for (int level = 0; level < g_indentLevel; ++level)
        text += "     ";
}

void PrintLine(std::string& text, const std::string& line) {
    PrintIndent(text);
    text += line;
    text += '\n';
}

void PrintErrorCheck(std::string& text) {
    PrintIndent(text);
    text += "if (error) goto returnError;\n\n";
}

std::string LeftOutLine(const std::string& variable) {
    return "// " + variable + " is nested more than " + std::to_string(kMaxPrintedLevel) +
           " levels deep: its code is left out";
}

std::string HandleText(const void* handle) {
    static const char digits[] = "0123456789ABCDEF";
    // Widened to 64 bits so that every handle prints as 16 digits; for example, a handle at 0x1A2B
    // gives 0000000000001A2B.
    uint64_t value = uint64_t(reinterpret_cast<uintptr_t>(handle));
    std::string out(16, '0');
    for (int i = 15; i >= 0; --i, value >>= 4)
        out[size_t(i)] = digits[value & 0xF];
    return out;
}

std::string TerminologyNameOf(uint32_t id, const char* category) {
    // The naming may write up to the host's bound whatever length it is told.
    std::string buffer(size_t(g_nameBufferLength), '\0');
    TypeIdToTerminologyName(int32_t(id), category, &buffer[0], g_nameBufferLength);
    // Returning c_str drops everything after the first terminator the naming wrote.
    return buffer.c_str();
}

void PrintRuntimeLine(const std::string& stringId, const char* variable, std::string& text) {
    PrintLine(text, "error = sPSActionControl->StringIDToTypeID(\"" + stringId + "\", &" +
                        variable + ");");
    PrintErrorCheck(text);
}

std::string PrintedTypeId(uint32_t id, const char* category, const char* runtimeVariable,
                          std::string& text) {
    std::string name = TerminologyNameOf(id, category);
    // Ids at or above 0x20202020 are spelled by name directly. Below that value, the lookup line
    // is printed first and the variable's name takes the id's place.
    if (!IsRuntimeId(id))
        return name;
    PrintRuntimeLine(name, runtimeVariable, text);
    return runtimeVariable;
}

std::string FloatText(double value) {
    // printf's %g, without the C runtime's three-digit exponents.
    char buffer[64];
    auto result =
        std::to_chars(buffer, buffer + sizeof buffer, value, std::chars_format::general, 6);
    return std::string(buffer, result.ptr);
}
