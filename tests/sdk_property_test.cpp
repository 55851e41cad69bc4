/*
 * Checks the property accessors and converters against the in-process host simulator. The
 * SdkProperty fixture selects the linked host, seeds simple and complex values under the 8BIM
 * signature and a property key, and afterwards requires the simulator's live handle count to be
 * back at its start with no violations logged. Tests make the simulator fail calls by setting
 * propertyStatus or propertyKeyStatus, and read propertySets to count how many set calls reached
 * it.
 */
#include <gtest/gtest.h>

#include <functional>
#include <string>

#include "host_sdk/SuiteHolder.h"
#include "host_simulator/HostSimulator.h"
#include "sdk_samples/PropertyAccessors.h"
#include "sdk_samples/PropertyConverters.h"
#include "tests/support/SdkTestHost.h"

namespace {

class SdkProperty : public ::testing::Test {
  protected:
    void SetUp() override {
        testsupport::UseLinkedHost();
        // The baseline is taken after the host is selected, so TearDown compares only the handles
        // made during the test.
        handlesBefore = sim.liveHandles;
    }
    void TearDown() override {
        EXPECT_EQ(sim.liveHandles, handlesBefore); // every handle received is freed
        EXPECT_TRUE(sim.violations().empty());
    }
    void Simple(const char (&key)[5], intptr_t value) {
        // Simple values go in the integer map, and Complex ones go in the map of raw byte strings.
        sim.properties[{FourCC("8BIM"), FourCC(key)}] = value;
    }
    void Complex(const char (&key)[5], std::string bytes) {
        sim.complexProperties[{FourCC("8BIM"), FourCC(key)}] = std::move(bytes);
    }
    // This refers to the one simulator instance that every test shares, so statuses a test changes
    // must be reset before it ends.
    hostsim::Simulator& sim = hostsim::Simulator::instance();
    int32_t handlesBefore = 0;
};

} // namespace

TEST(SdkPropertyConverters, FixedPoint) {
    // In 16.16 fixed point, 1.5 × 65536 = 98304 and 0.1 truncates to 6553. Values are treated as
    // unsigned: -65536 reads back as 65535.0, a negative double gives 0, and 70000 saturates at
    // 0xFFFFFFFF.
    EXPECT_EQ(DoubleToFixed(1.5), 98304);
    EXPECT_DOUBLE_EQ(FixedToDouble(98304), 1.5);
    EXPECT_EQ(DoubleToFixed(0.1), 6553);
    EXPECT_DOUBLE_EQ(FixedToDouble(-65536), 65535.0);
    EXPECT_EQ(DoubleToFixed(-2.0), 0);
    EXPECT_EQ(uint32_t(DoubleToFixed(70000.0)), 0xFFFFFFFFu);
}

TEST_F(SdkProperty, SimpleValues) {
    // 0x000D0102 unpacks byte by byte: 0x0D gives major 13, 0x01 gives minor 1 and the low byte
    // gives fix 2.
    Simple("vers", 0x000D0102);
    int32_t major = 0, minor = 0, fix = 0;
    EXPECT_EQ(GetPropertyVers(&major, &minor, &fix), 0);
    EXPECT_EQ(major, 13);
    EXPECT_EQ(minor, 1);
    EXPECT_EQ(fix, 2);

    // 5 is binary 101, and the three flags follow bits 0, 1 and 2, so a and c are set and b is
    // cleared.
    Simple("tllk", 5);
    bool a = false, b = true, c = false;
    EXPECT_EQ(GetPropertyTllk(&a, &b, &c), 0);
    EXPECT_TRUE(a);
    EXPECT_FALSE(b);
    EXPECT_TRUE(c);

    Simple("cpyr", intptr_t(1) << 40); // beyond 32 bits still reads as set
    bool flag = false;
    EXPECT_EQ(GetPropertyCpyr(&flag), 0);
    EXPECT_TRUE(flag);

    // Setting stores the major spacing as fixed point (1.5 → 98304) and the minor count as given,
    // but reading takes the minor count from the high 16 bits, so 3 << 16 reads back as 3.
    EXPECT_EQ(SetPropertyGrm(1.5, 7), 0);
    EXPECT_EQ((sim.properties[{FourCC("8BIM"), FourCC("grmj")}]), 98304);
    EXPECT_EQ((sim.properties[{FourCC("8BIM"), FourCC("grmn")}]), 7);
    Simple("grmn", 3 << 16);
    double gridMajor = 0;
    int32_t gridMinor = 0;
    EXPECT_EQ(GetPropertyGrm(&gridMajor, &gridMinor), 0);
    EXPECT_DOUBLE_EQ(gridMajor, 1.5);
    EXPECT_EQ(gridMinor, 3);

    // A failed get returns the host's status and leaves the output untouched.
    sim.propertyStatus = -1715;
    int32_t number = 42;
    EXPECT_EQ(GetPropertyDocW(&number), -1715);
    EXPECT_EQ(number, 42);
    sim.propertyStatus = 0;
}

TEST_F(SdkProperty, Texts) {
    // The full stored length is kept, including the trailing NUL byte.
    Complex("titl", std::string("abcd\0", 5));
    std::string title;
    EXPECT_EQ(GetPropertyTitl(title), 0);
    EXPECT_EQ(title, std::string("abcd\0", 5));

    // Seven bytes give three whole two-byte units, each a letter followed by 0, and the odd last
    // byte is dropped, which yields L"abc".
    Complex("unnm", std::string("a\0b\0c\0x", 7));
    std::wstring wide;
    EXPECT_EQ(GetPropertyUnnm(wide, true), 0);
    EXPECT_EQ(wide, L"abc");

    // 300 stored bytes come back as 254 characters.
    Complex("u25n", std::string(300, 'q'));
    PString shortText;
    EXPECT_EQ(GetPropertyU25n(shortText), 0);
    EXPECT_EQ(shortText[0], 254); // cut to what a PString holds

    Simple("URL ", 0); // success without a handle leaves the output alone
    std::string url = "kept";
    EXPECT_EQ(GetPropertyURL(url), 0);
    EXPECT_EQ(url, "kept");

    const int32_t sets = sim.propertySets;
    // An empty URL is refused with -30900 before any set reaches the simulator, as the unchanged
    // set count shows.
    EXPECT_EQ(SetPropertyURL(""), -30900);
    EXPECT_EQ(sim.propertySets, sets);
    EXPECT_EQ(SetPropertyURL("http://kavelo"), 0);
    EXPECT_EQ((sim.complexProperties[{FourCC("8BIM"), FourCC("URL ")}]), "http://kavelo");
}

TEST_F(SdkProperty, PairsStopAtTheFirstFailure) {
    // A read whose second key fails: the first output is written, the second is not.
    struct Read {
        uint32_t first;
        uint32_t second;
        std::function<int16_t(double*, double*, int32_t*)> get;
        // True when the pair's second output is the integer n rather than the double b.
        bool integerSecond;
    } reads[] = {
        {FourCC("bndH"), FourCC("bndV"),
         [](double* a, double* b, int32_t*) { return GetPropertyBnd(a, b); }, false},
        {FourCC("rorH"), FourCC("rorV"),
         [](double* a, double* b, int32_t*) { return GetPropertyRor(a, b); }, false},
        {FourCC("grmj"), FourCC("grmn"),
         [](double* a, double*, int32_t* n) { return GetPropertyGrm(a, n); }, true},
    };
    for (const Read& r : reads) {
        sim.properties[{FourCC("8BIM"), r.first}] = 98304;
        sim.properties[{FourCC("8BIM"), r.second}] = 3 << 16;
        // Assigning replaces the whole map, so in each round only this pair's second key fails.
        sim.propertyKeyStatus = {{{FourCC("8BIM"), r.second}, -1715}};
        double a = 9, b = 9;
        int32_t n = 9;
        // The first key reads as fixed point (98304 → 1.5). Every output starts at 9, so an output
        // left unwritten still shows 9.
        EXPECT_EQ(r.get(&a, &b, &n), -1715) << r.first;
        EXPECT_DOUBLE_EQ(a, 1.5) << r.first;
        EXPECT_EQ(b, 9) << r.first;
        EXPECT_EQ(n, 9) << r.first;
    }
    // A set whose first key fails makes no second set.
    struct Write {
        uint32_t first;
        uint32_t second;
        std::function<int16_t()> set;
    } writes[] = {
        {FourCC("bndH"), FourCC("bndV"), [] { return SetPropertyBnd(2.5, 3.5); }},
        {FourCC("rorH"), FourCC("rorV"), [] { return SetPropertyRor(2.5, 3.5); }},
        {FourCC("grmj"), FourCC("grmn"), [] { return SetPropertyGrm(2.5, 4); }},
    };
    for (const Write& w : writes) {
        sim.properties[{FourCC("8BIM"), w.second}] = 77;
        sim.propertyKeyStatus = {{{FourCC("8BIM"), w.first}, -25}};
        const int32_t sets = sim.propertySets;
        EXPECT_EQ(w.set(), -25) << w.first;
        // The count rises by exactly one, for the failed first set, and the second key keeps the
        // 77 planted before it.
        EXPECT_EQ(sim.propertySets, sets + 1) << w.first;
        EXPECT_EQ((sim.properties[{FourCC("8BIM"), w.second}]), 77) << w.first;
    }
    // Cleared because the shared simulator instance outlives this test.
    sim.propertyKeyStatus.clear();
}

TEST_F(SdkProperty, Records) {
    sim.propertyStatus = -1715;
    PropertyIndexedColor colour{};
    // When the host fails, the caller gets -30900 rather than the host's status.
    EXPECT_EQ(GetPropertyIclr(0, &colour), -30900);
    sim.propertyStatus = 0;
    Complex("iclr", "12345678");
    EXPECT_EQ(GetPropertyIclr(1, &colour), 0);
    EXPECT_EQ(colour.bytes[7], '8');
    Complex("iclr", "123"); // shorter than the record: refused, not over-read
    EXPECT_EQ(GetPropertyIclr(1, &colour), -30900);

    // A zero simple value with no complex bytes succeeds and leaves the location as it was.
    Simple("sllc", 0);
    PropertySliceLocation location{{7, 8, 9}};
    EXPECT_EQ(GetPropertySllc(&location), 0);
    EXPECT_EQ(location.values[0], 7);
    // Six bytes give three two-byte values, low byte first: 1, 2, 3.
    Complex("sllc", std::string("\x01\x00\x02\x00\x03\x00", 6));
    EXPECT_EQ(GetPropertySllc(&location), 0);
    EXPECT_EQ(location.values[2], 3);
    Complex("sllc", std::string("\x01\x00", 2));
    // Two bytes are too few for the record, so the read is refused and the previous values stay.
    EXPECT_EQ(GetPropertySllc(&location), -30900);
    EXPECT_EQ(location.values[2], 3);

    Complex("EXIF", "exif");
    HostHandle h = nullptr;
    EXPECT_EQ(GetPropertyEXIF(&h), 0);
    ASSERT_NE(h, nullptr);
    // The EXIF handle is passed straight to SetPropertyCapt, which stores the same four bytes
    // under capt.
    EXPECT_EQ(SetPropertyCapt(h), 0);
    sPSHandle->Dispose(h); // the caller owns a handle-shaped result
    EXPECT_EQ((sim.complexProperties[{FourCC("8BIM"), FourCC("capt")}]), "exif");
}
