/*
 * Runs the SDK's info helpers against the simulator. The simulator's getHandler answers every get
 * with one fixed descriptor and stores a text description of the requested reference in asked. The
 * tests check how each key type reaches the caller's output (integer, enumerated with its type,
 * unit float, text with a capacity), which error each bad argument gives, and how the references
 * are built. The counts of live descriptors and references taken in SetUp must match again in
 * TearDown, so every handle a test takes must be freed.
 */
#include <gtest/gtest.h>

#include <cstring>
#include <functional>
#include <string>

#include "host_sdk/GetInfoHelpers.h"
#include "host_sdk/SuiteHolder.h"
#include "host_simulator/HostSimulator.h"
#include "tests/support/SdkTestHost.h"

using hostsim::Descriptor;
using hostsim::Value;

namespace {

class SdkGetInfo : public ::testing::Test {
  protected:
    void SetUp() override {
        testsupport::UseLinkedHost();
        // Counts taken before the test, so TearDown detects any descriptor or reference left
        // unfreed.
        descriptorsBefore = sim.liveDescriptors();
        referencesBefore = sim.liveReferences();
        Descriptor d;
        d.put(FourCC("Wdth"), Value::Integer(640))
            .put(FourCC("Ttl "), Value::Text("Untitled-1"))
            .put(FourCC("Md  "), Value::Enumerated(FourCC("MdTp"), FourCC("RGBC")))
            .put(FourCC("Rslt"), Value::UnitFloat(FourCC("#Rsl"), 72.0))
            .put(FourCC("Msge"), Value::Text("hello"))
            .put(FourCC("Empt"), Value::Text(""));
        // A "tdta" entry that holds a default Value. The helpers answer this type with '!IMP'.
        d.items.push_back({FourCC("Raw "), Value{}});
        d.items.back().second.type = FourCC("tdta");
        answer = d;
        // Each get records the requested reference and copies the whole answer into the output,
        // whatever key was asked for.
        sim.getHandler = [this](const hostsim::Reference& r, Descriptor& out) -> OSErr {
            asked = hostsim::describe(r);
            out = answer;
            return 0;
        };
    }
    void TearDown() override {
        sim.getHandler = nullptr;
        EXPECT_EQ(sim.liveReferences(), referencesBefore);
        EXPECT_EQ(sim.liveDescriptors(), descriptorsBefore);
        EXPECT_TRUE(sim.violations().empty());
    }
    hostsim::Simulator& sim = hostsim::Simulator::instance();
    Descriptor answer;
    std::string asked;
    int32_t descriptorsBefore = 0, referencesBefore = 0;
};

// The error the helpers return for a missing or too small output argument.
const int32_t kParm = int32_t(FourCC("Parm"));

} // namespace

TEST_F(SdkGetInfo, ReadsTypedKeys) {
    int32_t width = 0;
    EXPECT_EQ(GetTargetInfo(FourCC("Dcmn"), FourCC("Wdth"), &width, nullptr), 0);
    EXPECT_EQ(width, 640);

    uint32_t mode = 0;
    int32_t modeType = 0;
    // For an enumerated value, the value goes to the first output and its type to the second.
    EXPECT_EQ(GetIndexedInfo(1, FourCC("Dcmn"), FourCC("Md  "), &mode, &modeType), 0);
    EXPECT_EQ(mode, FourCC("RGBC"));
    EXPECT_EQ(uint32_t(modeType), FourCC("MdTp"));

    double resolution = 0;
    int32_t unit = 0;
    // A unit float needs the second output for its unit; passing nullptr gives kParm.
    EXPECT_EQ(GetIdentifiedInfo(5, FourCC("Dcmn"), FourCC("Rslt"), &resolution, nullptr), kParm);
    EXPECT_EQ(GetIdentifiedInfo(5, FourCC("Dcmn"), FourCC("Rslt"), &resolution, &unit), 0);
    EXPECT_DOUBLE_EQ(resolution, 72.0);

    char title[16] = "unchanged";
    int32_t capacity = 9; // "Untitled-1" has 10 characters
    // With a capacity of 9 the 10-character title does not fit. The call returns kParm, sets
    // capacity to 10 and leaves title unchanged, so calling again with the updated capacity
    // succeeds.
    EXPECT_EQ(GetTargetInfo(FourCC("Dcmn"), FourCC("Ttl "), title, &capacity), kParm);
    EXPECT_EQ(capacity, 10);
    EXPECT_STREQ(title, "unchanged");
    EXPECT_EQ(GetTargetInfo(FourCC("Dcmn"), FourCC("Ttl "), title, &capacity), 0);
    EXPECT_STREQ(title, "Untitled-1");
    // For text the capacity pointer is required.
    EXPECT_EQ(GetTargetInfo(FourCC("Dcmn"), FourCC("Ttl "), title, nullptr), kParm);

    int32_t untouched = 7, extra = 8;
    // A key absent from the answer returns 0 and leaves both outputs as they were.
    EXPECT_EQ(GetTargetInfo(FourCC("Dcmn"), FourCC("Nope"), &untouched, &extra), 0);
    EXPECT_EQ(untouched, 7);
    EXPECT_EQ(extra, 8);
    EXPECT_EQ(GetTargetInfo(FourCC("Dcmn"), FourCC("Raw "), &untouched, &extra),
              int32_t(FourCC("!IMP")));
}

TEST_F(SdkGetInfo, BuildsReferences) {
    int32_t v = 0;
    GetNestedIndexedInfo(2, 3, FourCC("Lyr "), FourCC("Dcmn"), FourCC("Wdth"), &v, nullptr);
    const std::string nested = asked;
    PIActionDescriptor layer = nullptr;
    // GetBackgroundLayerInfo is called with key 0 here, yet asked is still expected to include the
    // background property.
    GetBackgroundLayerInfo(0, &layer, nullptr); // the background property is put for key 0 too
    const std::string background = asked;
    sPSActionDescriptor->Free(layer);
    PIActionDescriptor whole = nullptr;
    // Key 0 returns the whole answer as a new descriptor handle, which the caller must free.
    EXPECT_EQ(GetTargetInfo(FourCC("Dcmn"), 0, &whole, nullptr), 0);
    ASSERT_NE(whole, nullptr);
    EXPECT_NE(sim.descriptorOf(whole), nullptr);
    sPSActionDescriptor->Free(whole);
    EXPECT_NE(nested.find("Prpr"), std::string::npos) << nested;
    // In the nested reference, the layer appears before the document in the description.
    EXPECT_LT(nested.find("Lyr "), nested.find("Dcmn")) << nested;
    EXPECT_NE(background.find("BckL"), std::string::npos) << background;
    EXPECT_NE(background.find("Bckg"), std::string::npos) << background;

    asked.clear();
    // A null value pointer is refused before the host is asked at all, so asked stays empty.
    EXPECT_EQ(GetTargetInfo(FourCC("Dcmn"), FourCC("Wdth"), nullptr, nullptr), kParm);
    EXPECT_TRUE(asked.empty());
}

TEST_F(SdkGetInfo, MessageText) {
    PIActionDescriptor d = sim.newDescriptorHandle(answer);
    char buffer[6];
    std::memset(buffer, 'x', sizeof buffer);
    // Room for the five characters and the terminator: the whole message arrives.
    EXPECT_EQ(GetMessageText(d, buffer, 6), 0);
    EXPECT_STREQ(buffer, "hello");
    // A buffer of exactly the text's length gets what fits, its last byte the NUL.
    std::memset(buffer, 'x', sizeof buffer);
    // A size of 5 still returns 0 and keeps four characters plus the NUL. A size of 4 or a null
    // buffer gives kParm.
    EXPECT_EQ(GetMessageText(d, buffer, 5), 0);
    EXPECT_STREQ(buffer, "hell");
    EXPECT_EQ(buffer[5], 'x');
    EXPECT_EQ(GetMessageText(d, buffer, 4), kParm);
    EXPECT_EQ(GetMessageText(d, nullptr, 6), kParm);
    sPSActionDescriptor->Free(d);

    Descriptor empty;
    empty.put(FourCC("Msge"), Value::Text(""));
    d = sim.newDescriptorHandle(empty);
    std::strcpy(buffer, "keep");
    // An empty message returns 0 and leaves the buffer's old content.
    EXPECT_EQ(GetMessageText(d, buffer, 6), 0);
    EXPECT_STREQ(buffer, "keep");
    sPSActionDescriptor->Free(d);
}

// A text's capacity is the longest text the buffer takes, its terminator not counted: a
// buffer of capacity + 1 bytes receives the whole text and its terminator, and the byte
// after it stays as it was, whichever helper asks.
TEST_F(SdkGetInfo, TextCapacityLeavesTheByteAfterTheBufferAlone) {
    const DescriptorClassID document = FourCC("Dcmn"), layer = FourCC("Lyr ");
    const DescriptorKeyID title = FourCC("Ttl ");
    PIActionDescriptor descriptor = sim.newDescriptorHandle(answer);
    struct Case {
        const char* helper;
        std::function<int32_t(void* value, int32_t* extra)> get;
    } cases[] = {
        {"GetTypedKeyValue",
         [&](void* v, int32_t* e) { return GetTypedKeyValue(descriptor, title, v, e); }},
        {"GetTargetInfo",
         [&](void* v, int32_t* e) { return GetTargetInfo(document, title, v, e); }},
        {"GetIndexedInfo",
         [&](void* v, int32_t* e) { return GetIndexedInfo(1, document, title, v, e); }},
        {"GetNestedIndexedInfo",
         [&](void* v, int32_t* e) {
             return GetNestedIndexedInfo(1, 2, layer, document, title, v, e);
         }},
        {"GetIdentifiedInfo",
         [&](void* v, int32_t* e) { return GetIdentifiedInfo(5, document, title, v, e); }},
        {"GetNestedIdentifiedInfo",
         [&](void* v, int32_t* e) {
             return GetNestedIdentifiedInfo(5, 6, layer, document, title, v, e);
         }},
        {"GetBackgroundLayerInfo",
         [&](void* v, int32_t* e) { return GetBackgroundLayerInfo(title, v, e); }},
    };
    for (const Case& c : cases) {
        struct Guarded {
            char text[11]; // "Untitled-1" and its terminator
            char guard;
        } buffer;
        std::memset(&buffer, 'x', sizeof buffer);
        // The capacity is the text's length, 10, so the buffer needs 11 bytes. Every helper
        // returns the length it found in capacity.
        int32_t capacity = int32_t(sizeof buffer.text) - 1;
        EXPECT_EQ(c.get(buffer.text, &capacity), 0) << c.helper;
        EXPECT_STREQ(buffer.text, "Untitled-1") << c.helper;
        EXPECT_EQ(buffer.guard, 'x') << c.helper;
        EXPECT_EQ(capacity, 10) << c.helper; // the text's length
    }
    sPSActionDescriptor->Free(descriptor);
}
