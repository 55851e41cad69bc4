// What every line of the listener code printer shares: the registry of declared
// variables, the indentation, handle texts, the error check and run-time id lines.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

// The names of the variables the printed function declares, in declaration order, so
// the function can free them at its end. The same name may be registered twice.
class VariableNameRegistry {
  public:
    VariableNameRegistry() = default;
    VariableNameRegistry(const VariableNameRegistry&) = delete;
    VariableNameRegistry& operator=(const VariableNameRegistry&) = delete;

    // Registers `prefix` followed by the handle text of `handle`.
    void AddName(const char* prefix, const void* handle);
    void AddDescriptor(const void* handle) { AddName("desc", handle); }
    void AddList(const void* handle) { AddName("list", handle); }
    void AddReference(const void* handle) { AddName("ref", handle); }
    // Every alias value shares the one name "aliasValue"; the handle is not part of it.
    void AddAliasValue(const void* handle);

    size_t Count() const { return names_.size(); }
    const char* Name(size_t index) const { return names_[index].get(); }

  private:
    void Append(const std::string& name);
    std::vector<std::unique_ptr<char[]>> names_;
};

// The registry of the generation under way; null when none runs.
extern VariableNameRegistry* g_nameRegistry;
// Indentation level of the lines printed next: five spaces per level.
extern int16_t g_indentLevel;

// Writes five spaces per indentation level; nothing at level 0 or below.
void PrintIndent(std::string& text);
// An indented line and its line feed.
void PrintLine(std::string& text, const std::string& line);
// The check that follows every statement which sets `error`, and an empty line.
void PrintErrorCheck(std::string& text);

// A host handle as 16 upper-case hexadecimal digits.
std::string HandleText(const void* handle);

// Ids below four spaces ('    ') are handed out by the host at run time.
inline bool IsRuntimeId(uint32_t id) {
    return id < 0x20202020u;
}
// The terminology name of `id` under `category`.
std::string TerminologyNameOf(uint32_t id, const char* category);
// Prints the line that looks a run-time id up by its string id into `variable`.
void PrintRuntimeLine(const std::string& stringId, const char* variable, std::string& text);
// How the printed code spells `id`: its terminology name, or, for a run-time id, the
// name of `runtimeVariable`, after its run-time line has been printed.
std::string PrintedTypeId(uint32_t id, const char* category, const char* runtimeVariable,
                          std::string& text);

// Number texts of the printed statements.
std::string FloatText(double value);
inline std::string BooleanText(uint8_t value) {
    return value != 0 ? "true" : "false";
}

// The deepest indentation level the walkers print at (the event's descriptor is at
// level 1). Nothing bounds how deep an event's descriptor nests, while each level costs
// the walkers stack and each of its lines five more spaces: what lies deeper is left out.
constexpr int16_t kMaxPrintedLevel = 512;

// The line printed, at the deepest level, in place of a nested value that is left out.
std::string LeftOutLine(const std::string& variable);

// Prints a nested value (`walker` of `value`, whose variable is `prefix` + its handle
// text) one indentation level deeper; below the deepest level, the marker line instead.
// The statement that uses the value still follows and names its variable.
template <class Handle>
void PrintNested(void (*walker)(Handle, std::string&), Handle value, const char* prefix,
                 std::string& text) {
    if (value == nullptr)
        return;
    if (g_indentLevel >= kMaxPrintedLevel) {
        PrintLine(text, LeftOutLine(prefix + HandleText(value)));
        return;
    }
    ++g_indentLevel;
    walker(value, text);
    --g_indentLevel;
}
