/*
 * Tests the printer that turns an event code and its action descriptor into a C function that
 * replays the event through the host's action suites, run against a simulated host linked into the
 * plug-in code. Each test builds a Descriptor tree in the simulator and passes its handle to
 * GeneratePlayCode. It then compares the text with an expected function assembled from small
 * helpers (L, S, DescriptorHead, Function and others), after Symbolic has replaced handle names,
 * which change from run to run, with numbered symbols. The fixture records the simulator's live
 * counts in SetUp and checks in TearDown that the printer returned every object it obtained and
 * released its name registry. Some tests swap in failing procedure tables, and TearDown puts the
 * defaults back before freeing anything.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <map>
#include <regex>
#include <sstream>
#include <string>
#include <vector>

// First: it brings <windows.h>, whose GetObject macro the suite tables then share.
#include "tests/support/LinkedHost.h"

#include "host_sdk/SuiteHolder.h"
#include "sdk_samples/ListenerCodePrinter.h"
#include "sdk_samples/ListenerWalkers.h"

namespace {

using hostsim::Descriptor;
using hostsim::List;
using hostsim::RefElement;
using hostsim::Reference;
using hostsim::Value;

// Handle values differ from run to run: every declaration gets a symbol (desc1, list1,
// ref1, ...) that later uses print instead. Freeing statements must follow the
// declarations one for one, in order; anything else shows as MISMATCH or MISSING.
std::string Symbolic(const std::string& text) {
    // A whole declaration line: group 1 is the full handle name (kind plus 16 hex digits), group 2
    // its kind, which selects the counter.
    static const std::regex declaration(
        R"(^ *PIAction(?:Descriptor|List|Reference) ((desc|list|ref)[0-9A-F]{16}) = NULL;$)");
    // Any handle name anywhere in a line; used to rename uses on lines that are not freeing
    // statements.
    static const std::regex handleName(R"((desc|list|ref)[0-9A-F]{16})");
    // Captures the variable a freeing statement tests; "result" is skipped below because
    // kDeclarations declares it, not a declaration line.
    static const std::regex freeing(R"(^ *if \((\w+) != NULL\) sPS)");
    // Raw handle name to symbol; a handle declared twice keeps only its latest symbol here, while
    // `declared` keeps both.
    std::map<std::string, std::string> symbols;
    // One counter per kind, so descriptors, lists and references are numbered separately: desc1,
    // list1, desc2.
    std::map<std::string, int> counters;
    // Declarations in print order, alias handles included, so freeing statements can be paired
    // with them by position.
    std::vector<std::pair<std::string, std::string>> declared; // raw name, symbol
    size_t freed = 0;
    bool inFreeing = false;
    std::istringstream in(text);
    std::string line, out;
    while (std::getline(in, line)) {
        std::smatch m;
        // The label is checked before the line is classified, so only statements after
        // "returnError:" count as frees.
        inFreeing = inFreeing || line == "returnError:";
        if (std::regex_match(line, m, declaration)) {
            // For example, the third descriptor declared gets "desc" + "3".
            const std::string symbol = m[2].str() + std::to_string(++counters[m[2].str()]);
            symbols[m[1].str()] = symbol;
            declared.emplace_back(m[1].str(), symbol);
        } else if (line.find("Handle aliasValue = NULL;") != std::string::npos) {
            declared.emplace_back("aliasValue", "aliasValue");
        }
        // The n-th freeing statement must name the n-th declaration: with declarations desc1,
        // list1, a free of list first prints MISMATCH where the name was.
        if (inFreeing && std::regex_search(line, m, freeing) && m[1].str() != "result") {
            const std::string name = m[1].str();
            const bool matches = freed < declared.size() && declared[freed].first == name;
            const std::string symbol = matches ? declared[freed].second : "MISMATCH";
            ++freed;
            // Every occurrence of the name is replaced. The search resumes after the inserted
            // symbol, so a symbol equal to or containing the name, such as aliasValue, is not
            // matched again.
            for (size_t at = line.find(name); at != std::string::npos;
                 at = line.find(name, at + symbol.size()))
                line.replace(at, name.size(), symbol);
        } else {
            // The line is rebuilt piece by piece: the text before each match is copied, then the
            // match's replacement.
            std::string replaced;
            auto begin = line.cbegin();
            for (std::sregex_iterator it(line.begin(), line.end(), handleName), end; it != end;
                 ++it) {
                replaced.append(begin, line.cbegin() + it->position());
                auto found = symbols.find(it->str());
                // A declared handle becomes its symbol, and an all-zero handle stays as printed
                // (desc0000000000000000 for a null object). Any other undeclared handle becomes
                // its kind plus "?", e.g. "list?" for a list the printer named but never declared.
                replaced +=
                    found != symbols.end() ? found->second
                    : it->str().find_first_not_of('0', it->str().size() - 16) == std::string::npos
                        ? it->str()
                        : (*it)[1].str() + "?";
                // Skip past the match so the next copy starts after it.
                begin = line.cbegin() + it->position() + it->length();
            }
            replaced.append(begin, line.cend());
            line = replaced;
        }
        out += line + '\n';
    }
    // Fewer frees than declarations appends a line the expected text never has, so the comparison
    // fails.
    if (freed != declared.size())
        out += "MISSING FREES\n";
    return out;
}

// Five spaces per level: level 1 is the body's indentation, level 512 is 2560 spaces.
std::string Indent(int level) {
    return std::string(size_t(level) * 5, ' ');
}
// A line, and a statement followed by its error check.
std::string L(int level, const std::string& line) {
    // One expected line at the given level.
    return Indent(level) + line + '\n';
}
// S(1, "x;") gives "     x;\n     if (error) goto returnError;\n\n": the check sits at the
// statement's level, followed by a blank line.
std::string S(int level, const std::string& line) {
    return L(level, line) + Indent(level) + "if (error) goto returnError;\n\n";
}
// The lookup the printer emits before a run-time id is used, e.g. Runtime(1, "myClass",
// "runtimeObjID").
std::string Runtime(int level, const std::string& stringId, const std::string& variable) {
    return S(level, "error = sPSActionControl->StringIDToTypeID(\"" + stringId + "\", &" +
                        variable + ");");
}
// Unlike ListHead and ReferenceHead, a descriptor's declaration is followed by an empty line
// before its Make.
std::string DescriptorHead(int level, const std::string& name) {
    return L(level, "// Move this to the top of the routine!") +
           L(level, "PIActionDescriptor " + name + " = NULL;") + "\n" +
           S(level, "error = sPSActionDescriptor->Make(&" + name + ");");
}
std::string ListHead(int level, const std::string& name) {
    return L(level, "// Move this to the top of the routine!") +
           L(level, "PIActionList " + name + " = NULL;") +
           S(level, "error = sPSActionList->Make(&" + name + ");");
}
std::string ReferenceHead(int level, const std::string& name) {
    return L(level, "// Move this to the top of the routine!") +
           L(level, "PIActionReference " + name + " = NULL;") +
           S(level, "error = sPSActionReference->Make(&" + name + ");");
}
// The suite is chosen by the name's first letter: 'a' for aliasValue, 'd' for descriptors, 'l' for
// lists, anything else for references. Every free is at level 1.
std::string Free(const std::string& name) {
    const char* suite = name[0] == 'a'   ? "sPSHandle->Dispose("
                        : name[0] == 'd' ? "sPSActionDescriptor->Free("
                        : name[0] == 'l' ? "sPSActionList->Free("
                                         : "sPSActionReference->Free(";
    return L(1, "if (" + name + " != NULL) " + suite + name + ");");
}

// Declarations that open every printed function; runtimeEventID is added only when the event
// itself is a run-time id.
const char* const kDeclarations = "     PIActionDescriptor result = NULL;\n"
                                  "     DescriptorTypeID runtimeKeyID;\n"
                                  "     DescriptorTypeID runtimeTypeID;\n"
                                  "     DescriptorTypeID runtimeObjID;\n"
                                  "     DescriptorTypeID runtimeEnumID;\n"
                                  "     DescriptorTypeID runtimeClassID;\n"
                                  "     DescriptorTypeID runtimePropID;\n"
                                  "     DescriptorTypeID runtimeUnitID;\n";

// The whole printed function around a body, for events that are not run-time ids.
std::string Function(const std::string& event, const std::string& body, const std::string& played,
                     const std::string& frees) {
    // Order of the expected function: declarations, the error variable, the body, the Play of
    // `played` ("NULL" or a descriptor's symbol), then the label, the result's free and the other
    // frees.
    return "SPErr Play" + event + "(/*your parameters go here*/void)\n{\n" + kDeclarations +
           L(1, "SPErr error = kSPNoError;") + body +
           S(1, "error = sPSActionControl->Play(&result, " + event + ", " + played +
                    ", plugInDialogSilent);") +
           "returnError:\n" + L(1, "if (result != NULL) sPSActionDescriptor->Free(result);") +
           frees + L(1, "return error;") + "}\n\n";
}

// A Value with only its type code set, for types the tests fill in field by field.
Value Typed(const char (&type)[5]) {
    Value v;
    v.type = FourCC(type);
    return v;
}
// The alias path travels in the text field.
Value Alias(const char (&type)[5], std::string path) {
    Value v = Typed(type);
    v.text = std::move(path);
    return v;
}
// One reference level; the caller sets the field its form needs (offset, enum, key, name or
// index).
RefElement Level(uint32_t desiredClass, const char (&form)[5]) {
    RefElement e;
    e.desiredClass = desiredClass;
    e.form = FourCC(form);
    return e;
}

class ListenerCodePrinter : public ::testing::Test {
  protected:
    void SetUp() override {
        // The counts are kept as baselines, so TearDown checks only what this test changed.
        sim = &testsupport::linkHostToPluginCode();
        liveDescriptors = sim->liveDescriptors();
        liveReferences = sim->liveReferences();
        doubleFrees = sim->doubleFrees();
        liveHandles = sim->liveHandles;
    }
    void TearDown() override {
        // The default tables come back first: a test may have installed failing ones, and the
        // frees below call the default descriptor procs directly.
        sPSActionDescriptor.suite = hostsim::descriptorProcs();
        sPSActionList.suite = hostsim::listProcs();
        sPSActionReference.suite = hostsim::referenceProcs();
        // Once the test's own descriptors are gone, the live counts match the baselines only if
        // the printer freed all it obtained.
        for (PIActionDescriptor d : made)
            hostsim::descriptorProcs()->Free(d);
        // Every descriptor and reference the printer obtained went back to the host.
        EXPECT_EQ(sim->liveDescriptors(), liveDescriptors);
        EXPECT_EQ(sim->liveReferences(), liveReferences);
        EXPECT_EQ(sim->doubleFrees(), doubleFrees);
        EXPECT_EQ(sim->liveHandles, liveHandles); // every alias handle was disposed
        // The printer's registry is expected to be released even when printing ended with an
        // exception.
        EXPECT_EQ(g_nameRegistry, nullptr);
        EXPECT_TRUE(sim->violations().empty());
    }
    // Handles are kept so TearDown frees them after the printer is done with them.
    PIActionDescriptor Make(const Descriptor& d) {
        made.push_back(sim->newDescriptorHandle(d));
        return made.back();
    }
    // Symbolic turns run-dependent handle names into desc1, list1, ref1 so the text can be
    // compared exactly.
    std::string Print(uint32_t event, const Descriptor& d) {
        return Symbolic(GeneratePlayCode(event, Make(d)));
    }

    hostsim::Simulator* sim = nullptr;
    std::vector<PIActionDescriptor> made;
    int32_t liveDescriptors = 0, liveReferences = 0, doubleFrees = 0, liveHandles = 0;
};

TEST_F(ListenerCodePrinter, EventWithoutDescriptorPrintsTheFrameOnly) {
    EXPECT_EQ(
        GeneratePlayCode(FourCC("slct"), nullptr),
        "SPErr PlayeventSelect(/*your parameters go here*/void)\n"
        "{\n"
        "     PIActionDescriptor result = NULL;\n"
        "     DescriptorTypeID runtimeKeyID;\n"
        "     DescriptorTypeID runtimeTypeID;\n"
        "     DescriptorTypeID runtimeObjID;\n"
        "     DescriptorTypeID runtimeEnumID;\n"
        "     DescriptorTypeID runtimeClassID;\n"
        "     DescriptorTypeID runtimePropID;\n"
        "     DescriptorTypeID runtimeUnitID;\n"
        "     SPErr error = kSPNoError;\n"
        "     error = sPSActionControl->Play(&result, eventSelect, NULL, plugInDialogSilent);\n"
        "     if (error) goto returnError;\n"
        "\n"
        "returnError:\n"
        "     if (result != NULL) sPSActionDescriptor->Free(result);\n"
        "     return error;\n"
        "}\n"
        "\n");
    // The indentation level is back at 1 after printing.
    EXPECT_EQ(g_indentLevel, 1);
}

TEST_F(ListenerCodePrinter, EventNamesAndTheTopBit) {
    // No row and no string id: the quoted code. A set top bit is never a run-time id
    // here, though the host names it.
    const uint32_t negative = 0x80000000u | FourCC("Abcd");
    // Naming the code in the simulator makes the printer use that name, not a StringIDToTypeID
    // lookup.
    sim->nameTypeId(negative, "negativeEvent");
    // "zzzz" has neither a table row nor a string id, so it prints as a quoted code.
    EXPECT_EQ(GeneratePlayCode(FourCC("zzzz"), nullptr), Function("'zzzz'", "", "NULL", ""));
    EXPECT_EQ(GeneratePlayCode(negative, nullptr), Function("negativeEvent", "", "NULL", ""));
}

TEST_F(ListenerCodePrinter, EveryDescriptorValueType) {
    Descriptor d;
    // Quotes, backslashes and UTF-8 bytes pass through unescaped, both into the comment line and
    // into the literal.
    d.put(FourCC("Nm  "), Value::Text("say \"hi\" \\ h\xC3\xA9llo"));
    d.put(FourCC("Msge"), Value::Text(""));
    d.put(FourCC("Left"), Value::Integer(-7));
    // -5000000000 does not fit in 32 bits, so it needs PutInteger64.
    d.put(FourCC("Top "), Value::Integer64(-5000000000LL));
    // Printed with six significant digits: 1234567.0 becomes 1.23457e+06, while 0.5 stays 0.5.
    d.put(FourCC("Rght"), Value::Float(1234567.0));
    d.put(FourCC("Btom"), Value::Float(0.5));
    d.put(FourCC("Lngt"), Value::UnitFloat(FourCC("#Pxl"), 100));
    d.put(FourCC("fsel"), Value::Boolean(true));
    d.put(FourCC("T   "), Value::Enumerated(FourCC("Ordn"), FourCC("Trgt")));
    d.put(FourCC("Lyr "), Value::Class(FourCC("Dcmn")));
    Value globalClass = Typed("GlbC");
    globalClass.classId = FourCC("Lyr ");
    d.put(FourCC("Bckg"), globalClass);
    Value data = Typed("tdta");
    data.integer = 42;
    d.put(FourCC("Cntr"), data);
    d.put(FourCC("null"), Alias("alis", "C:\\dir\\a \"b\".psd"));
    d.put(FourCC("Strt"), Alias("Pth ", std::string(512, 'p'))); // 513 bytes: no path
    // The fifteenth key, so the error line reports entry 14: entries are counted from 0.
    d.put(FourCC("Dstr"), Typed("zzzz"));

    const std::string P = "error = sPSActionDescriptor->";
    const std::string body =
        DescriptorHead(1, "desc1") + L(1, "// Unicode String as UTF8: say \"hi\" \\ h\xC3\xA9llo") +
        S(1, P + "PutString(desc1, keyName, \"say \"hi\" \\ h\xC3\xA9llo\");") +
        S(1, P + "PutString(desc1, keyMessage, \"\");") +
        S(1, P + "PutInteger(desc1, keyLeft, -7);") +
        S(1, P + "PutInteger64(desc1, keyTop, -5000000000);") +
        S(1, P + "PutFloat(desc1, keyRight, 1.23457e+06);") +
        S(1, P + "PutFloat(desc1, keyBottom, 0.5);") +
        S(1, P + "PutUnitFloat(desc1, keyLength, unitPixels, 100);") +
        S(1, P + "PutBoolean(desc1, keySelection, true);") +
        S(1, P + "PutEnumerated(desc1, keyTo, typeOrdinal, enumTarget);") +
        S(1, P + "PutClass(desc1, keyLayer, classDocument);") +
        S(1, P + "PutClass(desc1, keyBackground, classLayer);") +
        S(1, P + "PutData(desc1, keyCenter, 42, voidPtrToData);") +
        L(1, "// Move this to the top of the routine!") + L(1, "Handle aliasValue = NULL;") +
        L(1, "FullPathToAlias(\"C:\\dir\\a \"b\".psd\", aliasValue);") +
        S(1, P + "PutAlias(desc1, keyNull, aliasValue);") +
        L(1, "// Move this to the top of the routine!") + L(1, "Handle aliasValue = NULL;") +
        L(1, "FullPathToAlias(\"\", aliasValue);") +
        S(1, P + "PutAlias(desc1, keySaturation, aliasValue);") +
        S(1, "ERROR DumpInfoFromDescriptor type: 'zzzz', key: keyDistortion, entry: 14");
    // The two aliasValue declarations are freed twice under the same name, paired by position in
    // Symbolic.
    EXPECT_EQ(Print(FourCC("slct"), d),
              Function("eventSelect", body, "desc1",
                       Free("desc1") + Free("aliasValue") + Free("aliasValue")));
}

TEST_F(ListenerCodePrinter, NestedObjectsListsAndReferences) {
    Descriptor inner;
    inner.put(FourCC("Nm  "), Value::Text("inner"));
    Descriptor listObject;
    listObject.put(FourCC("Left"), Value::Integer(2));
    Value globalObject = Value::Object(FourCC("Lyr "), Descriptor());
    globalObject.type = FourCC("GlbO");
    Value listGlobalClass = Typed("GlbC");
    listGlobalClass.classId = FourCC("Actn");
    Value listData = Typed("tdta");
    listData.integer = 3;

    Reference farReference;
    farReference.elements = {Level(FourCC("Lyr "), "rele"), Level(FourCC("Lyr "), "Enmr"),
                             Level(FourCC("Dcmn"), "prop"), Level(FourCC("Lyr "), "Clss"),
                             Level(FourCC("Dcmn"), "zzzz")};
    // Offset -1 is printed signed in PutOffset.
    farReference.elements[0].offset = -1;
    farReference.elements[1].enumType = FourCC("Ordn");
    farReference.elements[1].enumValue = FourCC("Trgt");
    farReference.elements[2].key = FourCC("Left");

    List list;
    list.items = {Value::Integer(1),
                  Value::Integer64(1LL << 40),
                  Value::Float(0.25),
                  Value::UnitFloat(FourCC("#Prc"), 50),
                  Value::Text("\xC3\xA9"),
                  Value::Boolean(false),
                  Value::Object(FourCC("Dcmn"), listObject),
                  globalObject,
                  Value::Enumerated(FourCC("Ordn"), FourCC("None")),
                  Alias("alis", "p.psd"),
                  Value::ListOf(List()),
                  Value::Ref(farReference),
                  Value::Class(FourCC("Lyr ")),
                  listGlobalClass,
                  listData,
                  Typed("zzzz")};

    Reference nearReference;
    nearReference.elements = {Level(FourCC("Lyr "), "name"), Level(FourCC("Dcmn"), "indx"),
                              Level(FourCC("Actn"), "Idnt")};
    nearReference.elements[0].name = "Layer \"1\"";
    // 4000000000 exceeds the signed 32-bit range and must print as an unsigned number.
    nearReference.elements[1].index = 4000000000u;
    nearReference.elements[2].index = 7;

    Descriptor d;
    d.put(FourCC("Lyr "), Value::Object(FourCC("Lyr "), inner));
    d.put(FourCC("null"), Value::ListOf(list));
    d.put(FourCC("T   "), Value::Ref(nearReference));
    // The same empty global object as in the list, now under a key; being empty, it prints only
    // its declaration.
    d.put(FourCC("Bckg"), globalObject);

    const std::string D = "error = sPSActionDescriptor->";
    const std::string Li = "error = sPSActionList->";
    const std::string R = "error = sPSActionReference->";
    const std::string body =
        DescriptorHead(1, "desc1") +
        // An object: its code one level deeper, then the statement that puts it.
        DescriptorHead(2, "desc2") + L(2, "// Unicode String as UTF8: inner") +
        S(2, D + "PutString(desc2, keyName, \"inner\");") +
        S(1, D + "PutObject(desc1, keyLayer, classLayer, desc2);") +
        // A list with every item type.
        ListHead(2, "list1") + S(2, Li + "PutInteger(list1, 1);") +
        S(2, Li + "PutInteger64(list1, 1099511627776);") + S(2, Li + "PutFloat(list1, 0.25);") +
        S(2, Li + "PutUnitFloat(list1, unitPercent, 50);") +
        L(2, "// Unicode String as UTF8: \xC3\xA9") + S(2, Li + "PutString(list1, \"\xC3\xA9\");") +
        S(2, Li + "PutBoolean(list1, false);") + DescriptorHead(3, "desc3") +
        S(3, D + "PutInteger(desc3, keyLeft, 2);") +
        S(2, Li + "PutObject(list1, classDocument, desc3);") + DescriptorHead(3, "desc4") +
        S(2, Li + "PutGlobalObject(list1, classLayer, desc4);") +
        S(2, Li + "PutEnumerated(list1, typeOrdinal, enumNone);") +
        L(2, "// Move this to the top of the routine!") + L(2, "Handle aliasValue = NULL;") +
        L(2, "FullPathToAlias(\"p.psd\", aliasValue);") +
        S(2, Li + "PutAlias(list1, aliasValue);") + ListHead(3, "list2") +
        S(2, Li + "PutList(list1, list2);") +
        // Five levels put into the one printed reference, innermost first.
        ReferenceHead(3, "ref1") + S(3, R + "PutOffset(ref1, classLayer, -1);") +
        S(3, R + "PutEnumerated(ref1, classLayer, typeOrdinal, enumTarget);") +
        S(3, R + "PutProperty(ref1, classDocument, keyLeft);") +
        S(3, R + "PutClass(ref1, classLayer);") +
        S(3, "ERROR: DumpInfoFromReferene on formID = 'zzzz'") +
        S(2, Li + "PutReference(list1, ref1);") + S(2, Li + "PutClass(list1, classLayer);") +
        S(2, Li + "PutClass(list1, classAction);") +
        S(2, Li + "PutData(list1, 3, voidPtrToData);") +
        S(2, "ERROR: DumpInfoFromList type: 'zzzz', entry: 15, Total Entry: 16") +
        S(1, D + "PutList(desc1, keyNull, list1);") +
        // A reference of three levels.
        ReferenceHead(2, "ref2") + S(2, R + "PutName(ref2, classLayer, \"Layer \"1\"\");") +
        S(2, R + "PutIndex(ref2, classDocument, 4000000000);") +
        S(2, R + "PutIdentifier(ref2, classAction, 7);") +
        S(1, D + "PutReference(desc1, keyTo, ref2);") +
        // An empty global object still declares its variable.
        DescriptorHead(2, "desc5") +
        S(1, D + "PutGlobalObject(desc1, keyBackground, classLayer, desc5);");
    // Frees follow declaration order: the outer descriptor first, then each nested value in the
    // order the walk declared it.
    EXPECT_EQ(Print(FourCC("slct"), d),
              Function("eventSelect", body, "desc1",
                       Free("desc1") + Free("desc2") + Free("list1") + Free("desc3") +
                           Free("desc4") + Free("aliasValue") + Free("list2") + Free("ref1") +
                           Free("ref2") + Free("desc5")));
}

TEST_F(ListenerCodePrinter, RunTimeIdsAreLookedUpBeforeUse) {
    // Registering a string id makes its code a run-time id, which the printer must look up with
    // StringIDToTypeID before each use.
    const uint32_t event = sim->stringIdToTypeId("playMine");
    const uint32_t textKey = sim->stringIdToTypeId("layerName");
    const uint32_t objectKey = sim->stringIdToTypeId("inner");
    const uint32_t listKey = sim->stringIdToTypeId("items");
    const uint32_t classKey = sim->stringIdToTypeId("kind");
    const uint32_t globalClassKey = sim->stringIdToTypeId("globalKind");
    const uint32_t myClass = sim->stringIdToTypeId("myClass");
    const uint32_t myType = sim->stringIdToTypeId("myType");
    const uint32_t myValue = sim->stringIdToTypeId("myValue");
    const uint32_t myUnit = sim->stringIdToTypeId("myUnit");
    const uint32_t myItemType = sim->stringIdToTypeId("myItemType");
    const uint32_t myProp = sim->stringIdToTypeId("myProp");
    // The top bit is set and the code is named, so the key prints as negativeKey with no lookup.
    const uint32_t negativeKey = 0x80000000u | FourCC("Abcd");
    sim->nameTypeId(negativeKey, "negativeKey");

    List list;
    Value itemType;
    itemType.type = myItemType;
    list.items = {Value::Object(myClass, Descriptor()), Value::Enumerated(myType, myValue),
                  Value::UnitFloat(myUnit, 2), itemType};
    Value globalClass = Typed("GlbC");
    globalClass.classId = FourCC("Lyr ");
    Reference reference;
    reference.elements = {Level(myClass, "Clss"), Level(FourCC("Lyr "), "prop")};
    reference.elements[1].key = myProp;

    Descriptor d;
    d.put(textKey, Value::Text("x"));
    d.put(objectKey, Value::Object(myClass, Descriptor()));
    d.put(listKey, Value::ListOf(list));
    d.put(classKey, Value::Class(myClass));
    d.put(globalClassKey, globalClass);
    d.put(FourCC("T   "), Value::Ref(reference));
    d.put(negativeKey, Value::Integer(1));

    const std::string D = "error = sPSActionDescriptor->";
    const std::string Li = "error = sPSActionList->";
    const std::string R = "error = sPSActionReference->";
    const std::string body =
        DescriptorHead(1, "desc1") + Runtime(1, "layerName", "runtimeKeyID") +
        L(1, "// Unicode String as UTF8: x") + S(1, D + "PutString(desc1, runtimeKeyID, \"x\");") +
        // Nested code first, then the object's class, then the key.
        DescriptorHead(2, "desc2") + Runtime(1, "myClass", "runtimeObjID") +
        Runtime(1, "inner", "runtimeKeyID") +
        S(1, D + "PutObject(desc1, runtimeKeyID, runtimeObjID, desc2);") + ListHead(2, "list1") +
        DescriptorHead(3, "desc3") + Runtime(2, "myClass", "runtimeClassID") +
        S(2, Li + "PutObject(list1, runtimeClassID, desc3);") +
        Runtime(2, "myValue", "runtimeEnumID") + Runtime(2, "myType", "runtimeTypeID") +
        S(2, Li + "PutEnumerated(list1, runtimeTypeID, runtimeEnumID);") +
        Runtime(2, "myUnit", "runtimeUnitID") +
        S(2, Li + "PutUnitFloat(list1, runtimeUnitID, 2);") +
        Runtime(2, "myItemType", "runtimeTypeID") +
        S(2, "ERROR: DumpInfoFromList type: runtimeTypeID, entry: 3, Total Entry: 4") +
        Runtime(1, "items", "runtimeKeyID") + S(1, D + "PutList(desc1, runtimeKeyID, list1);") +
        // A class value under a run-time key: the key's line before and after the class's.
        Runtime(1, "kind", "runtimeKeyID") + Runtime(1, "myClass", "runtimeClassID") +
        Runtime(1, "kind", "runtimeKeyID") +
        S(1, D + "PutClass(desc1, runtimeKeyID, runtimeClassID);") +
        Runtime(1, "globalKind", "runtimeKeyID") +
        S(1, D + "PutClass(desc1, runtimeKeyID, classLayer);") + ReferenceHead(2, "ref1") +
        Runtime(2, "myClass", "runtimeClassID") + Runtime(2, "myClass", "runtimeClassID") +
        S(2, R + "PutClass(ref1, runtimeClassID);") + Runtime(2, "myProp", "runtimePropID") +
        S(2, R + "PutProperty(ref1, classLayer, runtimePropID);") +
        S(1, D + "PutReference(desc1, keyTo, ref1);") +
        S(1, D + "PutInteger(desc1, negativeKey, 1);");

    // The event's lookup is appended after the body, so it comes just before the Play statement.
    std::string expected =
        Function("playMine", body + Runtime(1, "playMine", "runtimeEventID"), "desc1",
                 Free("desc1") + Free("desc2") + Free("list1") + Free("desc3") + Free("ref1"));
    // The event's run-time variable is declared with the others and named by the play.
    expected.replace(expected.find("     SPErr error"), 0,
                     "     DescriptorTypeID runtimeEventID;\n");
    // 22 is the length of "Play(&result, playMine": the event's name is replaced by its run-time
    // variable.
    expected.replace(expected.find("Play(&result, playMine"), 22, "Play(&result, runtimeEventID");
    EXPECT_EQ(Print(event, d), expected);
}

// Failing count and container queries, and a getter that delivers no object.
OSErr FailingListCount(PIActionList, uint32_t*) {
    // Every list count query fails.
    return -1;
}
// Reports a class but delivers no object, so the printer sees a null descriptor.
OSErr NullObject(PIActionDescriptor, DescriptorKeyID, DescriptorClassID* c, PIActionDescriptor* o) {
    *c = FourCC("Lyr ");
    *o = nullptr;
    return 0;
}
// Counts container queries so that only the second one fails.
int containerCalls = 0;
OSErr SecondContainerFails(PIActionReference r, PIActionReference* container) {
    // Calls other than the second pass through to the simulator's default procedure.
    return ++containerCalls == 2 ? OSErr(-1)
                                 : hostsim::referenceProcs()->GetContainer(r, container);
}

TEST_F(ListenerCodePrinter, FailedQueriesLeaveValuesOut) {
    // A descriptor whose key count fails: nothing of it, but the play still names it.
    auto* unknown = reinterpret_cast<PIActionDescriptor>(uintptr_t(0x1234ABCD));
    EXPECT_EQ(GeneratePlayCode(FourCC("slct"), unknown),
              Function("eventSelect", "", "desc000000001234ABCD", ""));

    // Static, so the suite pointers set below remain valid after the test body returns, until
    // TearDown restores the defaults.
    static PSActionDescriptorProcs descriptors = *hostsim::descriptorProcs();
    descriptors.GetObject = NullObject;
    static PSActionListProcs lists = *hostsim::listProcs();
    lists.GetCount = FailingListCount;
    static PSActionReferenceProcs references = *hostsim::referenceProcs();
    references.GetContainer = SecondContainerFails;
    // The counter is global and outlives a run, so it starts again from zero here.
    containerCalls = 0;
    sPSActionDescriptor.suite = &descriptors;
    sPSActionList.suite = &lists;
    sPSActionReference.suite = &references;

    Reference reference;
    reference.elements = {Level(FourCC("Lyr "), "indx"), Level(FourCC("Dcmn"), "indx"),
                          Level(FourCC("Actn"), "indx")};
    Descriptor d;
    d.put(FourCC("null"), Value::ListOf(List()));
    d.put(FourCC("Lyr "), Value::Object(FourCC("Lyr "), Descriptor()));
    d.put(FourCC("T   "), Value::Ref(reference));

    const std::string D = "error = sPSActionDescriptor->";
    // The failed count leaves the list undeclared ("list?"), the null object keeps its all-zero
    // name, and the failing second container query drops the third level of the reference.
    const std::string body =
        DescriptorHead(1, "desc1") + S(1, D + "PutList(desc1, keyNull, list?);") +
        S(1, D + "PutObject(desc1, keyLayer, classLayer, desc0000000000000000);") +
        ReferenceHead(2, "ref1") +
        S(2, "error = sPSActionReference->PutIndex(ref1, classLayer, 0);") +
        S(2, "error = sPSActionReference->PutIndex(ref1, classDocument, 0);") +
        S(1, D + "PutReference(desc1, keyTo, ref1);");
    EXPECT_EQ(Print(FourCC("slct"), d),
              Function("eventSelect", body, "desc1", Free("desc1") + Free("ref1")));
}

TEST_F(ListenerCodePrinter, HostFailuresLeaveAsExceptions) {
    // An action suite the host refuses: the acquire error, before anything is printed.
    sPSActionList.Unload();
    sim->refuseSuite(kPSActionListSuite, 2, -30);
    // The host's error is thrown as a uint32_t before any text is produced.
    EXPECT_THROW(GeneratePlayCode(FourCC("slct"), nullptr), uint32_t);
    sim->allowAllSuites();

    // The string suite, first needed in the middle of a walk: the registry and every host
    // object obtained so farReference are released on the way out (checked at tear-down).
    sASZString.Unload();
    // The string suite is first needed for the inner name, after the outer descriptor was
    // obtained; TearDown checks that nothing obtained before the throw was kept.
    sim->refuseSuite(kASZStringSuite, 1, -31);
    Descriptor inner;
    inner.put(FourCC("Nm  "), Value::Text("x"));
    Descriptor d;
    d.put(FourCC("Lyr "), Value::Object(FourCC("Lyr "), inner));
    PIActionDescriptor handle = Make(d);
    EXPECT_THROW(GeneratePlayCode(FourCC("slct"), handle), uint32_t);

    // The trace hook prints only when switched on, and answers -1 either way.
    bool on = false;
    // Switched off, the hook prints nothing, so the refused suite is never asked for.
    EXPECT_EQ(TraceEvent(on, "select", FourCC("slct"), handle), -1);
    on = true;
    EXPECT_THROW(TraceEvent(on, "select", FourCC("slct"), handle), uint32_t);
    sim->allowAllSuites();
    // With the suites allowed again, the same call completes and still answers -1.
    EXPECT_EQ(TraceEvent(on, "select", FourCC("slct"), handle), -1);
}

// A value nested `levels` deep, each level an object or a list as `kinds` says in turn
// ('d' an object, 'l' a list), from the outermost level inwards.
Value Nest(int levels, const std::string& kinds) {
    // Built from the innermost value outwards; kinds[i % size] picks level i, so Nest(3, "dl")
    // gives object{list{object{1}}}.
    Value v = Value::Integer(1);
    for (int i = levels - 1; i >= 0; --i) {
        if (kinds[size_t(i) % kinds.size()] == 'd') {
            Descriptor d;
            d.put(FourCC("Lyr "), v);
            v = Value::Object(FourCC("Lyr "), std::move(d));
        } else {
            List l;
            l.items.push_back(v);
            v = Value::ListOf(std::move(l));
        }
    }
    return v;
}

// Lines of `text` whose content (after the indentation) starts with `start`.
std::vector<std::string> LinesStartingWith(const std::string& text, const std::string& start) {
    // Leading spaces are skipped, so the match ignores the nesting level.
    std::vector<std::string> found;
    std::istringstream in(text);
    std::string line;
    while (std::getline(in, line)) {
        const size_t content = line.find_first_not_of(' ');
        if (content != std::string::npos && line.compare(content, start.size(), start) == 0)
            found.push_back(line);
    }
    return found;
}

TEST_F(ListenerCodePrinter, DeepDescriptorsStopAtTheDeepestLevel) {
    // 3,000 levels below the event's descriptor used to overflow the stack. The walkers
    // print 512 levels (the event's descriptor is the first); the value below the last is
    // replaced by a marker line, and the statement that puts it still names it.
    struct Case {
        const char* what;
        std::string kinds;
    } cases[] = {{"objects", "d"}, {"lists", "l"}, {"objects and lists in turn", "dl"}};
    // The indentation of level 512, the deepest printed.
    const std::string indent512 = Indent(512);
    for (const Case& c : cases) {
        Descriptor d;
        d.put(FourCC("Lyr "), Nest(3000, c.kinds));
        PIActionDescriptor top = Make(d);
        const std::string text = GeneratePlayCode(FourCC("slct"), top);
        ASSERT_FALSE(text.empty()) << c.what;

        // "// " also matches the "Move this to the top" lines; only the marker says "levels deep".
        const std::vector<std::string> markers = LinesStartingWith(text, "// ");
        std::vector<std::string> leftOut;
        for (const std::string& line : markers)
            if (line.find("levels deep") != std::string::npos)
                leftOut.push_back(line);
        ASSERT_EQ(leftOut.size(), 1u) << c.what;
        static const std::regex marker(
            R"(// ((desc|list)[0-9A-F]{16}) is nested more than 512 levels deep: its code is left out)");
        std::smatch m;
        // Guards the substr: the marker must have content beyond the indentation.
        ASSERT_GT(leftOut[0].size(), indent512.size()) << c.what;
        const std::string markerText = leftOut[0].substr(indent512.size());
        ASSERT_TRUE(std::regex_match(markerText, m, marker)) << markerText;
        // The marker sits exactly at level 512, not deeper.
        EXPECT_EQ(leftOut[0].find_first_not_of(' '), indent512.size()) << c.what;
        // Right after it, at the same level, the statement that puts the value left out.
        const size_t at = text.find(leftOut[0]) + leftOut[0].size() + 1;
        const std::string next = text.substr(at, text.find('\n', at) - at);
        // Six is the length of "error ": the put statement stays at the marker's level.
        EXPECT_EQ(next.compare(0, indent512.size() + 6, indent512 + "error "), 0) << c.what;
        // The put statement's last argument is the left-out value's name from the marker.
        EXPECT_NE(next.find(", " + m[1].str() + ");"), std::string::npos) << c.what;

        // Nothing deeper than level 512, 512 values declared, each freed once.
        std::istringstream in(text);
        // Largest indentation of any non-empty line, in spaces.
        size_t deepest = 0;
        for (std::string line; std::getline(in, line);)
            if (!line.empty())
                deepest = std::max(deepest, line.find_first_not_of(' '));
        EXPECT_EQ(deepest, indent512.size()) << c.what;
        const size_t descriptors = LinesStartingWith(text, "PIActionDescriptor desc").size();
        const size_t lists = LinesStartingWith(text, "PIActionList list").size();
        // The event's descriptor plus 511 nested values.
        EXPECT_EQ(descriptors + lists, 512u) << c.what;
        // Freeing statements begin "if (desc" or "if (list"; error checks begin "if (error", so
        // they are not counted.
        EXPECT_EQ(LinesStartingWith(text, "if (desc").size(), descriptors) << c.what;
        EXPECT_EQ(LinesStartingWith(text, "if (list").size(), lists) << c.what;
        const std::string end = L(1, "return error;") + "}\n\n";
        // The function closes normally, so printing ran to the end rather than stopping partway.
        EXPECT_EQ(text.compare(text.size() - end.size(), end.size(), end), 0) << c.what;

        // The trace hook ends normally too.
        bool on = true;
        EXPECT_EQ(TraceEvent(on, "select", FourCC("slct"), top), -1) << c.what;
    }
}

TEST_F(ListenerCodePrinter, FreeingStatementsFollowRegistration) {
    // A registry built by hand, so the order of its freeing statements can be checked directly.
    VariableNameRegistry registry;
    auto* handle = reinterpret_cast<const void*>(uintptr_t(0xAB));
    registry.AddDescriptor(handle);
    registry.AddList(handle);
    registry.AddReference(handle);
    registry.AddAliasValue(handle);
    // A plain name takes a registry entry but produces no freeing statement.
    registry.AddName("x", handle);  // no freeing statement for other names
    // A repeated handle gets its own entry and its own free, as the last expected line shows.
    registry.AddDescriptor(handle); // the host handed the same handle out again
    // PrintFreeStatements indents at the global level, so level 1 is set by hand.
    g_indentLevel = 1;
    std::string text;
    PrintFreeStatements(registry, text);
    EXPECT_EQ(
        text,
        L(1, "if (desc00000000000000AB != NULL) sPSActionDescriptor->Free(desc00000000000000AB);") +
            L(1, "if (list00000000000000AB != NULL) sPSActionList->Free(list00000000000000AB);") +
            L(1,
              "if (ref00000000000000AB != NULL) sPSActionReference->Free(ref00000000000000AB);") +
            L(1, "if (aliasValue != NULL) sPSHandle->Dispose(aliasValue);") +
            L(1, "if (desc00000000000000AB != NULL) "
                 "sPSActionDescriptor->Free(desc00000000000000AB);"));
    // Entry 4 is the fifth registration, the plain name: its prefix plus the handle's 16 hex
    // digits.
    EXPECT_STREQ(registry.Name(4), "x00000000000000AB");
}

} // namespace
