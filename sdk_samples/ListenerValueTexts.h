// Lines the descriptor and list walkers share for Unicode strings and alias values, and
// the host objects they obtain while walking.
#pragma once

#include <cstdint>
#include <string>

#include "host_api/HostApi.h"

// The "// Unicode String as UTF8: " comment for a string object, when it holds any text.
void PrintUnicodeStringComment(ASZString string, std::string& text);

// The declaration and conversion lines of an alias value, then `statement`; registers
// "aliasValue" and gives the alias handle back to the host.
void PrintAliasLines(HostHandle alias, const std::string& statement, std::string& text);

// Frees a descriptor or reference the walkers obtained from the host, also when an
// exception leaves the walk early.
class HeldDescriptor {
  public:
    HeldDescriptor() = default;
    ~HeldDescriptor() { Free(); }
    HeldDescriptor(const HeldDescriptor&) = delete;
    HeldDescriptor& operator=(const HeldDescriptor&) = delete;
    PIActionDescriptor* out() { return &value; }
    void Free();
    PIActionDescriptor value = nullptr;
};

class HeldReference {
  public:
    HeldReference() = default;
    explicit HeldReference(PIActionReference reference) : value(reference) {}
    ~HeldReference() { Free(); }
    HeldReference(const HeldReference&) = delete;
    HeldReference& operator=(const HeldReference&) = delete;
    PIActionReference* out() { return &value; }
    void Free();
    PIActionReference value = nullptr;
};
