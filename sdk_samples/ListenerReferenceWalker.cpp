/*
 * Prints C statements that rebuild an action reference. PrintReferenceCode declares, makes and
 * registers the reference variable, then walks from the reference out through each container the
 * host returns, printing one Put statement per level into that single variable. PrintLevel reads a
 * level's form and desired class, prints any run-time lookup lines the statement needs, then
 * prints the statement and its error check.
 */
#include <vector>

#include "host_sdk/SuiteHolder.h"
#include "sdk_samples/ListenerPrintConventions.h"
#include "sdk_samples/ListenerValueTexts.h"
#include "sdk_samples/ListenerWalkers.h"

namespace {

const std::string kPrefix = "error = sPSActionReference->";

// Prints the statement that puts one level into the reference named `variable`.
void PrintLevel(PIActionReference level, const std::string& variable, std::string& text) {
    DescriptorFormID form = 0;
    sPSActionReference->GetForm(level, &form);
    DescriptorClassID classId = 0;
    sPSActionReference->GetDesiredClass(level, &classId);
    // The class is spelled before the form is examined, so its lookup line, if any, comes first
    // and every case can use the result.
    const std::string c = PrintedTypeId(classId, "class", "runtimeClassID", text);
    auto statement = [&](const std::string& call, const std::string& rest) {
        PrintLine(text, kPrefix + call + "(" + variable + ", " + rest + ");");
    };

    switch (form) {
    case FourCC("name"): {
        uint32_t length = 0;
        sPSActionReference->GetNameLength(level, &length);
        // Leaves room for the terminator beyond the reported length; the last byte is forced to
        // zero after the copy in case the host filled it.
        std::vector<char> name(size_t(length) + 1, '\0');
        sPSActionReference->GetName(level, name.data(), uint32_t(name.size()));
        name.back() = '\0';
        statement("PutName", c + ", \"" + name.data() + "\"");
        break;
    }
    case FourCC("indx"): {
        uint32_t index = 0;
        sPSActionReference->GetIndex(level, &index);
        statement("PutIndex", c + ", " + std::to_string(index));
        break;
    }
    case FourCC("Idnt"): {
        uint32_t identifier = 0;
        sPSActionReference->GetIdentifier(level, &identifier);
        statement("PutIdentifier", c + ", " + std::to_string(identifier));
        break;
    }
    case FourCC("rele"): {
        int32_t offset = 0;
        sPSActionReference->GetOffset(level, &offset);
        statement("PutOffset", c + ", " + std::to_string(offset));
        break;
    }
    case FourCC("Enmr"): {
        DescriptorEnumTypeID enumType = 0;
        DescriptorEnumID value = 0;
        sPSActionReference->GetEnumerated(level, &enumType, &value);
        // Here the type's lookup line comes before the enum's.
        const std::string y = PrintedTypeId(enumType, "type", "runtimeTypeID", text);
        const std::string v = PrintedTypeId(value, "enum", "runtimeEnumID", text);
        statement("PutEnumerated", c + ", " + y + ", " + v);
        break;
    }
    case FourCC("prop"): {
        DescriptorKeyID key = 0;
        sPSActionReference->GetProperty(level, &key);
        const std::string k = PrintedTypeId(key, "key", "runtimePropID", text);
        statement("PutProperty", c + ", " + k);
        break;
    }
    case FourCC("Clss"): {
        DescriptorClassID classAgain = 0;
        sPSActionReference->GetDesiredClass(level, &classAgain);
        statement("PutClass", PrintedTypeId(classAgain, "class", "runtimeClassID", text));
        break;
    }
    default:
        // An unknown form prints an error line naming it and no statement; the error check still
        // follows.
        PrintLine(text, "ERROR: DumpInfoFromReferene on formID = " +
                            PrintedTypeId(form, "form", "runtimeTypeID", text));
        break;
    }
    PrintErrorCheck(text);
}

} // namespace

void PrintReferenceCode(PIActionReference reference, std::string& text) {
    if (reference == nullptr)
        return;
    const std::string variable = "ref" + HandleText(reference);
    PrintLine(text, "// Move this to the top of the routine!");
    PrintLine(text, "PIActionReference " + variable + " = NULL;");
    PrintLine(text, kPrefix + "Make(&" + variable + ");");
    PrintErrorCheck(text);
    g_nameRegistry->AddReference(reference);

    // Levels run from the reference itself outwards; every container the host hands out
    // is ours to free once its own container has been asked for.
    PrintLevel(reference, variable, text);
    // Starts empty, so the first Free below does nothing, and the caller's reference is never
    // freed here.
    HeldReference level;
    PIActionReference current = reference;
    for (;;) {
        PIActionReference container = nullptr;
        const OSErr status = sPSActionReference->GetContainer(current, &container);
        // On the first round nothing is held; after that, the container printed in the previous
        // round is freed, whether or not a further container came back.
        level.Free();
        // A failed call or no container ends the walk; by then, every container handed out has
        // been freed.
        if (status != 0 || container == nullptr)
            break;
        level.value = container;
        current = container;
        PrintLevel(current, variable, text);
    }
}
