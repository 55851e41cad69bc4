// Selecting and playing through events, reading action names, and unit conversions.
#include <gtest/gtest.h>

#include <cstring>

#include "host_sdk/PlayHelpers.h"
#include "host_sdk/SuiteHolder.h"
#include "host_simulator/HostSimulator.h"
#include "tests/support/LinkedHost.h"

namespace {

using hostsim::Descriptor;
using hostsim::Value;

class PlayHelpersTest : public ::testing::Test {
  protected:
    void SetUp() override { testsupport::linkHostToPluginCode(); }
    // After every test, whatever path it took, no descriptor or reference may still be alive, none
    // may have been freed twice, and the simulator must have logged no violation.
    void TearDown() override {
        EXPECT_EQ(sim.liveDescriptors(), 0);
        EXPECT_EQ(sim.liveReferences(), 0);
        EXPECT_EQ(sim.doubleFrees(), 0);
        EXPECT_TRUE(sim.violations().empty());
    }
    hostsim::Simulator& sim = hostsim::Simulator::instance();
};

// Each case runs one helper against a freshly reset simulator. It expects exactly one recorded
// play, with the event and the reference text that the helper should build, and dialog mode 2.
TEST_F(PlayHelpersTest, SelectAndPlayBuildTheirReferences) {
    struct Case {
        std::function<int32_t()> call;
        DescriptorEventID event;
        std::string descriptor;
    };
    const Case cases[] = {
        {[] { return SelectByName(FourCC("Lyr "), "Background"); }, FourCC("slct"),
         "{'null': ref('Lyr ' name \"Background\")}"},
        {[] { return SelectByIndex(FourCC("Dcmn"), 3); }, FourCC("slct"),
         "{'null': ref('Dcmn' index 3)}"},
        {[] { return SelectByIdentifier(FourCC("Lyr "), 42); }, FourCC("slct"),
         "{'null': ref('Lyr ' id 42)}"},
        {[] { return SelectByOffset(FourCC("Lyr "), -1); }, FourCC("slct"),
         "{'null': ref('Lyr ' offset -1)}"},
        {[] { return PlayActionInSet("Default Actions", "Vignette"); }, FourCC("Ply "),
         "{'null': ref('Actn' name \"Vignette\" in 'ASet' name \"Default Actions\")}"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.descriptor);
        // Reset so that plays() holds only this case's record and not the records of earlier
        // cases.
        sim.reset();
        EXPECT_EQ(c.call(), 0);
        ASSERT_EQ(sim.plays().size(), 1u);
        EXPECT_EQ(sim.plays()[0].event, c.event);
        EXPECT_EQ(sim.plays()[0].descriptor, c.descriptor);
        EXPECT_EQ(sim.plays()[0].dialogMode, 2);
    }
}

TEST_F(PlayHelpersTest, PlayOutcomes) {
    struct Case {
        const char* what;
        OSErr playStatus;
        bool giveResult;
        bool withMessage;
        int32_t expected;
    };
    const Case cases[] = {
        {"clean result", 0, true, false, 0},
        {"result with a message", 0, true, true, -1},
        {"no result", 0, false, false, -1},
        {"host error", -25, true, false, -25},
    };
    // The expected result follows the table: a nonzero host status passes through unchanged (-25).
    // A result carrying 'Msge' gives -1 even on status 0, and so does no result at all.
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        sim.playHandler = [&](const hostsim::PlayRecord&, Descriptor& result, bool& give) {
            if (c.withMessage)
                result.put(FourCC("Msge"), Value::Text("no such layer"));
            give = c.giveResult;
            return c.playStatus;
        };
        EXPECT_EQ(SelectByName(FourCC("Lyr "), "Background"), c.expected);
    }
    // A null result descriptor counts as a failure, giving -1, the same as no result.
    EXPECT_EQ(PlayResultError(nullptr), -1);
}

TEST_F(PlayHelpersTest, RefusedSuiteRaisesAndFreesWhatWasMade) {
    // With the action control suite refused, SelectByName throws a uint32_t after it has built its
    // reference and descriptor.
    sim.refuseSuite(kPSActionControlSuite, 3, -9);
    EXPECT_THROW(SelectByName(FourCC("Lyr "), "Background"), uint32_t);
    // TearDown checks that the reference and the descriptor were freed.
}

TEST_F(PlayHelpersTest, ActionNames) {
    // Only a two-element reference whose first element has index 2 gets a name. So action index 2
    // is named and index 5 is not, whichever lookup builds the reference.
    sim.getHandler = [](const hostsim::Reference& r, Descriptor& result) {
        if (r.elements.size() == 2 && r.elements[0].index == 2)
            result.put(FourCC("Nm  "), Value::Text("Sepia Toning"));
        return OSErr(0);
    };
    char buffer[64];
    uint32_t length = sizeof buffer;
    ASSERT_EQ(GetActionNameByIndex(1, 2, buffer, &length), 0);
    EXPECT_STREQ(buffer, "Sepia Toning");
    // On success, length becomes the text length without the terminator: "Sepia Toning" is 12
    // characters.
    EXPECT_EQ(length, 12u);

    length = sizeof buffer;
    ASSERT_EQ(GetActionNameInSet("Default Actions", 2, buffer, &length), 0);
    EXPECT_STREQ(buffer, "Sepia Toning");

    // An action without a name leaves buffer and length alone.
    std::strcpy(buffer, "untouched");
    length = sizeof buffer;
    EXPECT_EQ(GetActionNameByIndex(1, 5, buffer, &length), 0);
    EXPECT_STREQ(buffer, "untouched");
    EXPECT_EQ(length, sizeof buffer);

    // A name that does not fit is refused instead of overrunning the buffer.
    char small[8] = "xxxxxxx";
    // Eight bytes cannot hold 12 characters plus the terminator, so the call returns 'Parm' and
    // the buffer keeps its old contents.
    length = sizeof small;
    EXPECT_EQ(GetActionNameByIndex(1, 2, small, &length), int32_t(FourCC("Parm")));
    EXPECT_STREQ(small, "xxxxxxx");

    // Reset clears the recorded suite calls, so the check below covers only the three calls with
    // null arguments.
    sim.reset();
    EXPECT_EQ(GetActionNameByIndex(1, 2, nullptr, &length), int32_t(FourCC("Parm")));
    EXPECT_EQ(GetActionNameByIndex(1, 2, buffer, nullptr), int32_t(FourCC("Parm")));
    EXPECT_EQ(GetActionNameInSet(nullptr, 2, buffer, &length), int32_t(FourCC("Parm")));
    EXPECT_TRUE(sim.suiteCalls().empty()); // refused before any host call
}

TEST(UnitConversion, Table) {
    const uint32_t rlt = FourCC("#Rlt"), pxl = FourCC("#Pxl"), pnt = FourCC("#Pnt");
    // For '#Rlt', 36 units at 300 per inch gives 36 × 300 / 72 = 150 pixels, and the reverse gives
    // 150 × 72 / 300 = 36. A resolution of 0 yields 0 instead of a division. '#Pxl' passes through
    // both ways, while '#Pnt' passes through to pixels but gives 0 back.
    EXPECT_DOUBLE_EQ(UnitToPixels(36, rlt, 300), 150);
    EXPECT_DOUBLE_EQ(UnitToPixels(36, pxl, 300), 36);
    EXPECT_DOUBLE_EQ(UnitToPixels(36, pnt, 300), 36);
    EXPECT_DOUBLE_EQ(PixelsToUnit(150, rlt, 300), 36);
    EXPECT_DOUBLE_EQ(PixelsToUnit(150, rlt, 0), 0);
    EXPECT_DOUBLE_EQ(PixelsToUnit(150, pxl, 300), 150);
    EXPECT_DOUBLE_EQ(PixelsToUnit(150, pnt, 300), 0);
}

} // namespace
