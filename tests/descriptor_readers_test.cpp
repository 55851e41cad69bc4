/*
 * Checks the plugin's descriptor readers and selection-bounds helpers against a simulated host
 * that counts live descriptors and references and records double frees and rule violations. Each
 * test builds descriptors, turns them into host handles through the fixture, and runs the reader
 * on them. The fixture frees every handle it made and then checks that nothing leaked. Most tests
 * are tables of cases, with each failure labelled by the descriptor's printed form.
 */
#include <gtest/gtest.h>

#include <string>

#include "host_sdk/DescriptorHandles.h"
#include "host_sdk/DescriptorReaders.h"
#include "host_sdk/SelectionBounds.h"
#include "host_simulator/HostEvents.h"
#include "tests/support/LinkedHost.h"

namespace {

using hostsim::Descriptor;
using hostsim::Value;

// Each handle from handleOf is recorded in made, so tests never free those handles themselves.
// Objects the readers return are not recorded and must be freed by the test.
class DescriptorReaders : public ::testing::Test {
  protected:
    void SetUp() override {
        sim = &testsupport::linkHostToPluginCode();
        liveBefore = sim->liveDescriptors();
    }
    // Freeing comes before the count check, so any descriptor a reader created and did not release
    // shows up as a leak against liveBefore.
    void TearDown() override {
        for (PIActionDescriptor handle : made)
            hostsim::descriptorProcs()->Free(handle);
        EXPECT_EQ(sim->liveDescriptors(), liveBefore) << "descriptors leaked";
        EXPECT_EQ(sim->doubleFrees(), 0);
        EXPECT_TRUE(sim->violations().empty());
    }
    PIActionDescriptor handleOf(const Descriptor& d) {
        made.push_back(sim->newDescriptorHandle(d));
        return made.back();
    }
    hostsim::Simulator* sim = nullptr;
    int32_t liveBefore = 0;
    std::vector<PIActionDescriptor> made;
};

// The value is looked up by name wherever it sits, so notFirstKey still yields enumNone. A known
// enumeration maps to its symbolic name, and an unknown one comes back as its four characters in
// quotes. A key of another type, or no key at all, gives the default.
TEST_F(DescriptorReaders, TextFormNamesTheEnumerationOfTheFirstEnumKey) {
    struct Case {
        Descriptor descriptor;
        std::string expected;
    };
    Descriptor otherTypeFirst;
    otherTypeFirst.put(FourCC("T   "), Value::Integer(4)); // name matches, type does not
    Descriptor notFirstKey;
    notFirstKey.put(FourCC("null"), Value::Integer(1));
    notFirstKey.put(FourCC("T   "), Value::Enumerated(FourCC("xxxx"), FourCC("None")));
    const Case cases[] = {
        {hostsim::selectionToEnum(FourCC("None")), "enumNone"},
        {hostsim::selectionToEnum(FourCC("Trgt")), "enumTarget"},
        {hostsim::selectionToEnum(FourCC("Qwrt")), "'Qwrt'"},
        {hostsim::selectionToRect(1, 2, 3, 4), "dflt"},
        {Descriptor(), "dflt"},
        {otherTypeFirst, "dflt"},
        {notFirstKey, "enumNone"},
    };
    for (const Case& c : cases)
        EXPECT_EQ(GetDescriptorValue(handleOf(c.descriptor), "keyTo", std::string("dflt")),
                  c.expected)
            << hostsim::describe(c.descriptor);
    // An unreadable key count gives the default at once.
    EXPECT_EQ(GetDescriptorValue(nullptr, "keyTo", std::string("dflt")), "dflt");
}

TEST_F(DescriptorReaders, BooleanFormReadsRunTimeKeysNamedByTheHost) {
    // The key ID comes from the simulator at run time rather than from a fixed four-character
    // code, so the reader must resolve the name through the host.
    DescriptorKeyID active = hostsim::activeKey();
    Descriptor enumerated;
    enumerated.put(active, Value::Enumerated(FourCC("Ordn"), FourCC("Trgt")));
    struct Case {
        Descriptor descriptor;
        bool fallback;
        bool expected;
    };
    // With no value present, the result is exactly the fallback for both true and false. A present
    // value overrides the fallback in either direction.
    const Case cases[] = {
        {hostsim::focusChange(true), false, true},
        {hostsim::focusChange(false), true, false},
        {hostsim::focusChange(std::nullopt), true, true},
        {hostsim::focusChange(std::nullopt), false, false},
        {enumerated, true, false}, // an 'enum' key whose boolean read writes nothing
    };
    for (const Case& c : cases)
        EXPECT_EQ(GetDescriptorValue(handleOf(c.descriptor), "active", c.fallback), c.expected)
            << hostsim::describe(c.descriptor);
}

TEST_F(DescriptorReaders, HasKeyNumbersAndObject) {
    Descriptor rect = hostsim::selectionToRect(10.001, -10.009, 110.5, 220);
    PIActionDescriptor event = handleOf(rect);

    // On failure the out parameter keeps its prior value of 77. It is written only when the key is
    // found.
    uint32_t key = 77;
    EXPECT_EQ(DescriptorHasKey("keyTo", nullptr, key), -1);
    EXPECT_EQ(key, 77u);
    EXPECT_EQ(DescriptorHasKey("keyTo", event, key), 0);
    EXPECT_EQ(key, FourCC("T   "));
    // keyLeft lives inside the nested rectangle, not on the event itself, so looking it up on the
    // event fails.
    EXPECT_EQ(DescriptorHasKey("keyLeft", event, key), -1);

    // The returned object is a new handle that the caller owns, which is why it is freed
    // explicitly below.
    PIActionDescriptor object = GetDescriptorObject(event, "keyTo");
    ASSERT_NE(object, nullptr);
    // Values round up to two decimals. For example, 10.001 becomes 1000.1 hundredths, which rounds
    // up to 1001, giving 10.01. And -10.009 becomes -1000.9 hundredths, which rounds up to -1000,
    // giving -10.0.
    EXPECT_EQ(GetDescriptorNumbers(object, {"keyLeft", "keyTop"}),
              (std::vector<float>{10.01f, -10.0f}));
    EXPECT_EQ(GetDescriptorNumbers(object, {"keyRight", "keyBottom"}),
              (std::vector<float>{110.5f, 220.0f}));
    // One missing key empties the whole result, rather than returning a shorter vector.
    EXPECT_TRUE(GetDescriptorNumbers(object, {"keyLeft", "keySelection"}).empty());
    hostsim::descriptorProcs()->Free(object);

    // A null handle, or a key that holds an enumeration instead of an object, both give nullptr.
    EXPECT_EQ(GetDescriptorObject(nullptr, "keyTo"), nullptr);
    EXPECT_EQ(GetDescriptorObject(handleOf(hostsim::selectionToEnum(FourCC("None"))), "keyTo"),
              nullptr);
}

// Rounding up to two decimals takes up only a value that truly passes them: 1.1 is 1.1,
// not 1.11 because 1.1 x 100 comes out a hair above 110 in binary. The bounds' JSON then
// carries each number as the two decimals it is, not the float's 17 digits.
TEST_F(DescriptorReaders, NumbersRoundUpOnlyWhatPassesTwoDecimals) {
    struct Case {
        double value;
        const char* json; // the value in the bounds' JSON
    } cases[] = {
        {1.1, "1.1"},
        {2.2, "2.2"},
        {4.35, "4.35"},
        {1.15, "1.15"},
        {0.5, "0.5"},
        {100, "100.0"},
        {0.07, "0.07"},
        {-1.1, "-1.1"},
        {10.001, "10.01"},
        {-10.009, "-10.0"},
        {1.101, "1.11"},
        {2.2000001, "2.21"},
        {-0.001, "0.0"},
        {0, "0.0"},
        {123456.78, "123456.78"},
        {300000.01, "300000.01"},
        {-300000.07, "-300000.07"},
    };
    // The varied value is placed in the left edge, while bottom stays 220. Both the raw number
    // reader and the JSON from the event are checked against the same two-decimal figure.
    for (const Case& c : cases) {
        PIActionDescriptor event = handleOf(hostsim::selectionToRect(c.value, 20, 110, 220));
        PIActionDescriptor object = GetDescriptorObject(event, "keyTo");
        ASSERT_NE(object, nullptr);
        // Parsing the expected JSON text gives the double whose float conversion the number reader
        // must match exactly.
        const double twoDecimals = std::stod(c.json);
        EXPECT_EQ(GetDescriptorNumbers(object, {"keyLeft", "keyBottom"}),
                  (std::vector<float>{float(twoDecimals), 220.0f}))
            << c.value;
        // The object is released before the bounds are read, so the event handle alone must be
        // enough for SelectionBoundsFromEventObject.
        hostsim::descriptorProcs()->Free(object);
        const auto bounds = SelectionBoundsFromEventObject(event);
        ASSERT_TRUE(bounds.has_value());
        EXPECT_EQ(bounds->dump(),
                  std::string(R"({"rect":[)") + c.json + R"(,20.0,110.0,220.0],"stat":1})");
    }
}

// Constructing with true allocates a host object, and constructing with false holds null and
// allocates nothing. Leaving the scope must release what was allocated. The descriptor count is
// checked again in TearDown.
TEST_F(DescriptorReaders, HoldersFreeWhatTheyOwn) {
    int32_t references = sim->liveReferences();
    {
        DescriptorHandle descriptor(true);
        ReferenceHandle reference(true);
        DescriptorHandle empty(false);
        EXPECT_NE(descriptor.Get(), nullptr);
        EXPECT_NE(reference.Get(), nullptr);
        EXPECT_EQ(empty.Get(), nullptr);
        EXPECT_EQ(sim->liveDescriptors(), liveBefore + 1);
        EXPECT_EQ(sim->liveReferences(), references + 1);
    }
    EXPECT_EQ(sim->liveReferences(), references);
}

TEST_F(DescriptorReaders, SelectionBoundsOfTheActiveDocument) {
    Descriptor selection;
    // The handler captures selection by reference, so reassigning selection in the loop changes
    // what each get returns. The expected reference targets the current document by enumeration.
    sim->getHandler = [&](const hostsim::Reference& r, Descriptor& out) -> OSErr {
        EXPECT_EQ(hostsim::describe(r),
                  hostsim::describe(hostsim::Reference{{{FourCC("Dcmn"), FourCC("Enmr"), "", 0, 0,
                                                         FourCC("Ordn"), FourCC("Trgt"), 0}}}));
        out = selection;
        return 0;
    };
    // The bounds object is lifted out of the 'T   ' key of an event built with the same helper, so
    // its keys match what the reader expects.
    Descriptor bounds = *hostsim::selectionToRect(10, 20, 110, 220).find(FourCC("T   "))->object;
    Descriptor missingBottom = bounds;
    missingBottom.items.erase(missingBottom.items.begin() + 2); // 'Btom'

    struct Case {
        Descriptor document;
        std::string expected;
    };
    Descriptor withSelection, withoutBottom;
    withSelection.put(FourCC("fsel"), Value::Object(FourCC("Rctn"), bounds));
    withoutBottom.put(FourCC("fsel"), Value::Object(FourCC("Rctn"), missingBottom));
    Descriptor noisy =
        *hostsim::selectionToRect(1.1, 2.2, 4.35, 10.001).find(FourCC("T   "))->object;
    Descriptor withNoisySelection;
    withNoisySelection.put(FourCC("fsel"), Value::Object(FourCC("Rctn"), noisy));
    // A document without 'fsel', or a rectangle missing any edge, gives a null rect with stat 0
    // rather than an error.
    const Case cases[] = {
        {withSelection, R"({"rect":[10.0,20.0,110.0,220.0],"stat":1})"},
        {withNoisySelection, R"({"rect":[1.1,2.2,4.35,10.01],"stat":1})"},
        {Descriptor(), R"({"rect":null,"stat":0})"},
        {withoutBottom, R"({"rect":null,"stat":0})"},
    };
    for (const Case& c : cases) {
        selection = c.document;
        EXPECT_EQ(GetSelectionBoundsJson(nullptr), c.expected);
    }
    // The host refusing the document: no object at all.
    sim->getHandler = nullptr;
    EXPECT_EQ(GetSelectionBoundsJson(nullptr), R"({"rect":null,"stat":0})");
}

TEST_F(DescriptorReaders, SelectionBoundsFromAnEvent) {
    Descriptor missingBottom;
    missingBottom.put(FourCC("Left"), Value::UnitFloat(FourCC("#Pxl"), 1));
    Descriptor withoutBottom;
    withoutBottom.put(FourCC("T   "), Value::Object(FourCC("Rctn"), missingBottom));
    Descriptor other;
    other.put(FourCC("T   "), Value::Integer(3));
    struct Case {
        Descriptor event;
        std::optional<std::string> expected;
    };
    // Only a 'T   ' key that holds an object or an enumeration produces bounds, stat 1 for a full
    // rectangle and stat 0 otherwise. An integer value or a missing key gives no value at all.
    const Case cases[] = {
        {hostsim::selectionToRect(10, 20, 110, 220),
         R"({"rect":[10.0,20.0,110.0,220.0],"stat":1})"},
        {hostsim::selectionToEnum(FourCC("None")), R"({"rect":null,"stat":0})"},
        {withoutBottom, R"({"rect":null,"stat":0})"},
        {other, std::nullopt},
        {Descriptor(), std::nullopt},
    };
    for (const Case& c : cases) {
        PIActionDescriptor event = handleOf(c.event);
        auto bounds = SelectionBoundsFromEventObject(event);
        ASSERT_EQ(bounds.has_value(), c.expected.has_value()) << hostsim::describe(c.event);
        if (bounds) {
            EXPECT_EQ(bounds->dump(), *c.expected);
        }
        // A null first argument makes SelectionBoundsFromEvent return -1 for every case, whatever
        // the event contains.
        EXPECT_EQ(SelectionBoundsFromEvent(nullptr, 0, event), -1);
    }
}

} // namespace
