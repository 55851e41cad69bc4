/*
 * Prints C statements that rebuild an action list item by item. PrintListCode declares, makes and
 * registers the list variable, then hands each index to PrintItem, which reads the item's type and
 * prints the matching Put call. Objects, nested lists and references are printed first through
 * PrintNested, one indentation level deeper, so that the Put statement names a variable already
 * built.
 */
#include <vector>

#include "host_sdk/SuiteHolder.h"
#include "sdk_samples/ListenerPrintConventions.h"
#include "sdk_samples/ListenerValueTexts.h"
#include "sdk_samples/ListenerWalkers.h"

namespace {

// Every printed statement starts with this text, so the generated code stores each call's status
// in error for the check that follows it.
const std::string kPrefix = "error = sPSActionList->";

// Builds a statement of the form Call(variable, rest), where rest carries its own leading comma;
// for example, a long of 5 gives PutInteger(list<handle text>, 5).
void PrintStatement(const std::string& variable, const std::string& call, const std::string& rest,
                    std::string& text) {
    PrintLine(text, kPrefix + call + "(" + variable + rest + ");");
}

void PrintObject(PIActionList list, uint32_t i, const std::string& variable, bool global,
                 std::string& text) {
    DescriptorClassID classId = 0;
    HeldDescriptor object;
    if (global)
        sPSActionList->GetGlobalObject(list, i, &classId, object.out());
    else
        sPSActionList->GetObject(list, i, &classId, object.out());
    // The nested descriptor is printed before the Put statement that uses it. A null object prints
    // nothing here, yet the statement still names desc followed by 16 zeros.
    PrintNested(PrintDescriptorCode, object.value, "desc", text);
    const std::string c = PrintedTypeId(classId, "class", "runtimeClassID", text);
    PrintStatement(variable, global ? "PutGlobalObject" : "PutObject",
                   ", " + c + ", desc" + HandleText(object.value), text);
    object.Free();
}

void PrintString(PIActionList list, uint32_t i, const std::string& variable, std::string& text) {
    ASZString string = nullptr;
    sPSActionList->GetZString(list, i, &string);
    PrintUnicodeStringComment(string, text);
    uint32_t length = 0;
    sPSActionList->GetStringLength(list, i, &length);
    // One byte more than the reported length leaves room for the terminator; for example, a length
    // of 5 gives a 6-byte buffer.
    std::vector<char> buffer(size_t(length) + 1, '\0');
    sPSActionList->GetString(list, i, buffer.data(), uint32_t(buffer.size()));
    // Forces termination even if the host filled every byte of the buffer.
    buffer.back() = '\0';
    PrintStatement(variable, "PutString", std::string(", \"") + buffer.data() + "\"", text);
}

void PrintItem(PIActionList list, uint32_t i, uint32_t count, const std::string& variable,
               std::string& text) {
    DescriptorTypeID type = 0;
    sPSActionList->GetType(list, i, &type);
    // Each case reads the item with the getter for its type and prints the matching Put call; an
    // unknown type falls to the error line.
    switch (type) {
    case FourCC("long"): {
        int32_t n = 0;
        sPSActionList->GetInteger(list, i, &n);
        PrintStatement(variable, "PutInteger", ", " + std::to_string(n), text);
        break;
    }
    case FourCC("comp"): {
        int64_t n = 0;
        sPSActionList->GetInteger64(list, i, &n);
        PrintStatement(variable, "PutInteger64", ", " + std::to_string(n), text);
        break;
    }
    case FourCC("doub"): {
        double x = 0;
        sPSActionList->GetFloat(list, i, &x);
        PrintStatement(variable, "PutFloat", ", " + FloatText(x), text);
        break;
    }
    case FourCC("UntF"): {
        DescriptorUnitID unit = 0;
        double x = 0;
        sPSActionList->GetUnitFloat(list, i, &unit, &x);
        const std::string u = PrintedTypeId(unit, "unit", "runtimeUnitID", text);
        PrintStatement(variable, "PutUnitFloat", ", " + u + ", " + FloatText(x), text);
        break;
    }
    case FourCC("TEXT"):
        PrintString(list, i, variable, text);
        break;
    case FourCC("bool"): {
        HostBoolean b = 0;
        sPSActionList->GetBoolean(list, i, &b);
        PrintStatement(variable, "PutBoolean", ", " + BooleanText(b), text);
        break;
    }
    case FourCC("Objc"):
    case FourCC("GlbO"):
        PrintObject(list, i, variable, type == FourCC("GlbO"), text);
        break;
    case FourCC("enum"): {
        DescriptorEnumTypeID enumType = 0;
        DescriptorEnumID value = 0;
        sPSActionList->GetEnumerated(list, i, &enumType, &value);
        // If both ids are run-time ids, the enum's lookup line is printed before the type's, and
        // both come before the statement.
        const std::string v = PrintedTypeId(value, "enum", "runtimeEnumID", text);
        const std::string y = PrintedTypeId(enumType, "type", "runtimeTypeID", text);
        PrintStatement(variable, "PutEnumerated", ", " + y + ", " + v, text);
        break;
    }
    case FourCC("alis"):
    case FourCC("Pth "): {
        HostHandle alias = nullptr;
        sPSActionList->GetAlias(list, i, &alias);
        PrintAliasLines(alias, kPrefix + "PutAlias(" + variable + ", aliasValue);", text);
        break;
    }
    case FourCC("VlLs"): {
        PIActionList nested = nullptr;
        sPSActionList->GetList(list, i, &nested);
        // A nested list prints its own Make line and items one level deeper before this PutList
        // names it.
        PrintNested(PrintListCode, nested, "list", text);
        PrintStatement(variable, "PutList", ", list" + HandleText(nested), text);
        break;
    }
    case FourCC("obj "): {
        HeldReference reference;
        sPSActionList->GetReference(list, i, reference.out());
        PrintNested(PrintReferenceCode, reference.value, "ref", text);
        PrintStatement(variable, "PutReference", ", ref" + HandleText(reference.value), text);
        break;
    }
    case FourCC("type"):
    case FourCC("GlbC"): {
        DescriptorClassID classId = 0;
        sPSActionList->GetClass(list, i, &classId);
        const std::string c = PrintedTypeId(classId, "class", "runtimeClassID", text);
        PrintStatement(variable, "PutClass", ", " + c, text);
        break;
    }
    case FourCC("tdta"): {
        int32_t n = 0;
        sPSActionList->GetDataLength(list, i, &n);
        // Only the data's length is printed; the bytes themselves are left to the placeholder
        // voidPtrToData.
        PrintStatement(variable, "PutData", ", " + std::to_string(n) + ", voidPtrToData", text);
        break;
    }
    default: {
        // An unhandled type prints one line naming the type, the item's index and the list's
        // count, and no statement.
        const std::string t = PrintedTypeId(type, "type", "runtimeTypeID", text);
        PrintLine(text, "ERROR: DumpInfoFromList type: " + t + ", entry: " + std::to_string(i) +
                            ", Total Entry: " + std::to_string(count));
        break;
    }
    }
}

} // namespace

void PrintListCode(PIActionList list, std::string& text) {
    // A null list or a failing count prints nothing, not even the Make line.
    if (list == nullptr)
        return;
    uint32_t count = 0;
    if (sPSActionList->GetCount(list, &count) != 0)
        return;
    const std::string variable = "list" + HandleText(list);
    PrintLine(text, "// Move this to the top of the routine!");
    PrintLine(text, "PIActionList " + variable + " = NULL;");
    PrintLine(text, kPrefix + "Make(&" + variable + ");");
    PrintErrorCheck(text);
    // Registered right after the Make line, so the generated code can free the list at its end.
    g_nameRegistry->AddList(list);

    for (uint32_t i = 0; i < count; ++i) {
        PrintItem(list, i, count, variable, text);
        PrintErrorCheck(text);
    }
}
