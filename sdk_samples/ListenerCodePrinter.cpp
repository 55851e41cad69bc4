/*
 * Produces, as text, a C function that rebuilds an event's descriptor and plays it again.
 * GeneratePlayCode prints the function head, the descriptor-building statements from the walkers,
 * the Play call, and a cleanup section that frees the variables the walkers registered. A
 * Generation object installs a fresh VariableNameRegistry as g_nameRegistry for one generation, so
 * the walkers' registrations land in it. It clears the pointer again when the generation ends.
 */
#include "sdk_samples/ListenerCodePrinter.h"

#include "host_sdk/SuiteHolder.h"
#include "sdk_samples/ListenerWalkers.h"

namespace {

// Ends the generation on every way out, exceptions included.
class Generation {
  public:
    // registry_ owns the registry and g_nameRegistry only borrows it. The destructor body clears
    // the global before the member is destroyed.
    Generation() : registry_(new VariableNameRegistry) { g_nameRegistry = registry_.get(); }
    ~Generation() { g_nameRegistry = nullptr; }
    Generation(const Generation&) = delete;
    Generation& operator=(const Generation&) = delete;
    const VariableNameRegistry& registry() const { return *registry_; }

  private:
    std::unique_ptr<VariableNameRegistry> registry_;
};

void PrintFrameHead(const std::string& eventName, bool runtimeEvent, std::string& text) {
    text += "SPErr Play" + eventName + "(/*your parameters go here*/void)\n";
    text += "{\n";
    // Statements inside the function body are indented one level.
    g_indentLevel = 1;
    PrintLine(text, "PIActionDescriptor result = NULL;");
    for (const char* variable : {"runtimeKeyID", "runtimeTypeID", "runtimeObjID", "runtimeEnumID",
                                 "runtimeClassID", "runtimePropID", "runtimeUnitID"})
        PrintLine(text, std::string("DescriptorTypeID ") + variable + ";");
    // The event's own run-time line assigns it, so the function must declare it too.
    if (runtimeEvent)
        PrintLine(text, "DescriptorTypeID runtimeEventID;");
    PrintLine(text, "SPErr error = kSPNoError;");
}

} // namespace

std::string GeneratePlayCode(DescriptorEventID eventId, PIActionDescriptor descriptor) {
    // The suites are checked here, and the walkers then call them without checking.
    if (sPSActionDescriptor == nullptr || sPSActionList == nullptr ||
        sPSActionReference == nullptr || sPSActionControl == nullptr)
        return std::string();

    Generation generation;
    std::string text;
    g_indentLevel = 0;
    std::string eventName = TerminologyNameOf(eventId, "event");
    const bool runtimeEvent = IsRuntimeId(eventId);

    PrintFrameHead(eventName, runtimeEvent, text);
    PrintDescriptorCode(descriptor, text);
    // For a run-time event, its assignment line follows the descriptor code, and Play then names
    // runtimeEventID instead of the terminology name.
    if (runtimeEvent) {
        PrintRuntimeLine(eventName, "runtimeEventID", text);
        eventName = "runtimeEventID";
    }
    // The same variable name PrintDescriptorCode declares: "desc" plus the handle text.
    const std::string played = descriptor != nullptr ? "desc" + HandleText(descriptor) : "NULL";
    PrintLine(text, "error = sPSActionControl->Play(&result, " + eventName + ", " + played +
                        ", plugInDialogSilent);");
    PrintErrorCheck(text);
    text += "returnError:\n";
    PrintLine(text, "if (result != NULL) sPSActionDescriptor->Free(result);");
    PrintFreeStatements(generation.registry(), text);
    PrintLine(text, "return error;");
    text += "}\n\n";
    return text;
}

int32_t TraceEvent(bool& enabled, std::string, DescriptorEventID eventId,
                   PIActionDescriptor descriptor) {
    if (enabled)
        GeneratePlayCode(eventId, descriptor);
    return -1;
}

void PrintFreeStatements(const VariableNameRegistry& registry, std::string& text) {
    // The first letter of each name picks the freeing call; an empty name, or one starting with
    // any other letter, gets no statement.
    for (size_t i = 0; i < registry.Count(); ++i) {
        const std::string name = registry.Name(i);
        const char* freeing = nullptr;
        switch (name.empty() ? '\0' : name[0]) {
        case 'a':
            freeing = "sPSHandle->Dispose(";
            break;
        case 'd':
            freeing = "sPSActionDescriptor->Free(";
            break;
        case 'l':
            freeing = "sPSActionList->Free(";
            break;
        case 'r':
            freeing = "sPSActionReference->Free(";
            break;
        default:
            continue;
        }
        PrintLine(text, "if (" + name + " != NULL) " + freeing + name + ");");
    }
}
