/*
 * Prints the C statements that make a new descriptor and put each of its values back with the same
 * key and type, recursing into objects, lists and references inside it. PrintDescriptorCode
 * declares and makes the descriptor variable and registers it in g_nameRegistry for the final free
 * statements. Then, for each key, it reads the type and prints one Put statement and an error
 * check. A run-time key is spelled runtimeKeyID. Its assignment line comes before the value's own
 * lines, except for objects, lists and classes, where it comes just before the Put. Nothing
 * printed in between can then reassign runtimeKeyID.
 */
#include <vector>

#include "host_sdk/SuiteHolder.h"
#include "sdk_samples/ListenerPrintConventions.h"
#include "sdk_samples/ListenerValueTexts.h"
#include "sdk_samples/ListenerWalkers.h"

namespace {

// Every Put statement starts with this, so the printed code keeps each call's status in error for
// the check that follows.
const std::string kPrefix = "error = sPSActionDescriptor->";

// Values whose key's run-time line waits until their nested code or class has been printed.
bool DefersKeyLine(DescriptorTypeID type) {
    return type == FourCC("Objc") || type == FourCC("GlbO") || type == FourCC("VlLs") ||
           type == FourCC("GlbC");
}

// index is the key's position and is used only in the message for an unknown type.
struct Item {
    PIActionDescriptor descriptor;
    std::string variable; // "desc" + handle text
    uint32_t index;
    DescriptorKeyID key;
    std::string keyName; // as the statements spell it
};

void PrintDeferredKeyLine(const Item& item, std::string& text) {
    // Prints the run-time key line the loop in PrintDescriptorCode held back; for other keys it
    // prints nothing.
    if (IsRuntimeId(item.key))
        PrintRuntimeLine(TerminologyNameOf(item.key, "key"), "runtimeKeyID", text);
}

void PrintStatement(const Item& item, const std::string& call, const std::string& rest,
                    std::string& text) {
    PrintLine(text, kPrefix + call + "(" + item.variable + ", " + item.keyName + rest + ");");
}

void PrintObject(const Item& item, bool global, std::string& text) {
    // The nested object's full building code comes first, so its variable exists before the Put
    // names it. The held copy is freed once it has been printed.
    DescriptorClassID classId = 0;
    HeldDescriptor object;
    if (global)
        sPSActionDescriptor->GetGlobalObject(item.descriptor, item.key, &classId, object.out());
    else
        sPSActionDescriptor->GetObject(item.descriptor, item.key, &classId, object.out());
    PrintNested(PrintDescriptorCode, object.value, "desc", text);
    const std::string c = PrintedTypeId(classId, "class", "runtimeObjID", text);
    PrintDeferredKeyLine(item, text);
    PrintStatement(item, global ? "PutGlobalObject" : "PutObject",
                   ", " + c + ", desc" + HandleText(object.value), text);
    object.Free();
}

void PrintString(const Item& item, std::string& text) {
    // The buffer has one byte more than the reported length, and its last byte is forced to NUL
    // whatever GetString wrote. Example: a length of 5 gives 6 bytes.
    ASZString string = nullptr;
    sPSActionDescriptor->GetZString(item.descriptor, item.key, &string);
    PrintUnicodeStringComment(string, text);
    uint32_t length = 0;
    sPSActionDescriptor->GetStringLength(item.descriptor, item.key, &length);
    std::vector<char> buffer(size_t(length) + 1, '\0');
    sPSActionDescriptor->GetString(item.descriptor, item.key, buffer.data(),
                                   uint32_t(buffer.size()));
    buffer.back() = '\0';
    PrintStatement(item, "PutString", std::string(", \"") + buffer.data() + "\"", text);
}

void PrintItem(const Item& item, DescriptorTypeID type, std::string& text) {
    // Each case reads the value with the Get call for its type and prints the matching Put. A Get
    // that fails leaves the value at the zero it was set to.
    PIActionDescriptor d = item.descriptor;
    DescriptorKeyID key = item.key;
    switch (type) {
    case FourCC("long"): {
        int32_t n = 0;
        sPSActionDescriptor->GetInteger(d, key, &n);
        PrintStatement(item, "PutInteger", ", " + std::to_string(n), text);
        break;
    }
    case FourCC("comp"): {
        int64_t n = 0;
        sPSActionDescriptor->GetInteger64(d, key, &n);
        PrintStatement(item, "PutInteger64", ", " + std::to_string(n), text);
        break;
    }
    case FourCC("doub"): {
        double x = 0;
        sPSActionDescriptor->GetFloat(d, key, &x);
        PrintStatement(item, "PutFloat", ", " + FloatText(x), text);
        break;
    }
    case FourCC("UntF"): {
        DescriptorUnitID unit = 0;
        double x = 0;
        sPSActionDescriptor->GetUnitFloat(d, key, &unit, &x);
        const std::string u = PrintedTypeId(unit, "unit", "runtimeUnitID", text);
        PrintStatement(item, "PutUnitFloat", ", " + u + ", " + FloatText(x), text);
        break;
    }
    case FourCC("TEXT"):
        PrintString(item, text);
        break;
    case FourCC("bool"): {
        HostBoolean b = 0;
        sPSActionDescriptor->GetBoolean(d, key, &b);
        PrintStatement(item, "PutBoolean", ", " + BooleanText(b), text);
        break;
    }
    case FourCC("Objc"):
    case FourCC("GlbO"):
        PrintObject(item, type == FourCC("GlbO"), text);
        break;
    // The value's ID is printed before the enumeration type's, so any run-time lines for them come
    // out in that order.
    case FourCC("enum"): {
        DescriptorEnumTypeID enumType = 0;
        DescriptorEnumID value = 0;
        sPSActionDescriptor->GetEnumerated(d, key, &enumType, &value);
        const std::string v = PrintedTypeId(value, "enum", "runtimeEnumID", text);
        const std::string y = PrintedTypeId(enumType, "type", "runtimeTypeID", text);
        PrintStatement(item, "PutEnumerated", ", " + y + ", " + v, text);
        break;
    }
    // Both types go through GetAlias. PrintAliasLines receives the finished PutAlias statement,
    // which uses aliasValue.
    case FourCC("alis"):
    case FourCC("Pth "): {
        HostHandle alias = nullptr;
        sPSActionDescriptor->GetAlias(d, key, &alias);
        PrintAliasLines(
            alias, kPrefix + "PutAlias(" + item.variable + ", " + item.keyName + ", aliasValue);",
            text);
        break;
    }
    case FourCC("VlLs"): {
        PIActionList list = nullptr;
        sPSActionDescriptor->GetList(d, key, &list);
        PrintNested(PrintListCode, list, "list", text);
        PrintDeferredKeyLine(item, text);
        PrintStatement(item, "PutList", ", list" + HandleText(list), text);
        break;
    }
    case FourCC("obj "): {
        HeldReference reference;
        sPSActionDescriptor->GetReference(d, key, reference.out());
        PrintNested(PrintReferenceCode, reference.value, "ref", text);
        PrintStatement(item, "PutReference", ", ref" + HandleText(reference.value), text);
        break;
    }
    // This type is not deferred by DefersKeyLine, so for it PrintDeferredKeyLine follows a
    // run-time line already printed by the loop.
    case FourCC("type"):
    case FourCC("GlbC"): {
        DescriptorClassID classId = 0;
        sPSActionDescriptor->GetClass(d, key, &classId);
        const std::string c = PrintedTypeId(classId, "class", "runtimeClassID", text);
        PrintDeferredKeyLine(item, text);
        PrintStatement(item, "PutClass", ", " + c, text);
        break;
    }
    // Only the data's length is printed; the statement passes voidPtrToData, which the printed
    // code must supply.
    case FourCC("tdta"): {
        int32_t n = 0;
        sPSActionDescriptor->GetDataLength(d, key, &n);
        PrintStatement(item, "PutData", ", " + std::to_string(n) + ", voidPtrToData", text);
        break;
    }
    default:
        // An unknown type prints an ERROR line naming the type, key and entry index in place of a
        // statement.
        PrintLine(text, "ERROR DumpInfoFromDescriptor type: " + TerminologyNameOf(type, "xxxx") +
                            ", key: " + item.keyName + ", entry: " + std::to_string(item.index));
        break;
    }
}

} // namespace

void PrintDescriptorCode(PIActionDescriptor descriptor, std::string& text) {
    // Prints nothing for a null descriptor or when GetCount fails.
    if (descriptor == nullptr)
        return;
    uint32_t count = 0;
    if (sPSActionDescriptor->GetCount(descriptor, &count) != 0)
        return;
    const std::string variable = "desc" + HandleText(descriptor);
    PrintLine(text, "// Move this to the top of the routine!");
    PrintLine(text, "PIActionDescriptor " + variable + " = NULL;");
    text += '\n';
    PrintLine(text, kPrefix + "Make(&" + variable + ");");
    PrintErrorCheck(text);
    // Registered once its Make line is printed, so PrintFreeStatements prints a free for it.
    g_nameRegistry->AddDescriptor(descriptor);

    for (uint32_t i = 0; i < count; ++i) {
        // The key and keyName are filled below. A failed GetKey leaves the key at 0.
        Item item{descriptor, variable, i, 0, std::string()};
        sPSActionDescriptor->GetKey(descriptor, i, &item.key);
        DescriptorTypeID type = 0;
        sPSActionDescriptor->GetType(descriptor, item.key, &type);
        item.keyName = TerminologyNameOf(item.key, "key");
        if (IsRuntimeId(item.key)) {
            if (!DefersKeyLine(type))
                PrintRuntimeLine(item.keyName, "runtimeKeyID", text);
            // keyName becomes runtimeKeyID even when the line is deferred, because the Put
            // statements must name the variable.
            item.keyName = "runtimeKeyID";
        }
        PrintItem(item, type, text);
        // Every item, including an unknown type's ERROR line, is followed by an error check.
        PrintErrorCheck(text);
    }
}
