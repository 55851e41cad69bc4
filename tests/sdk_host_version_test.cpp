/*
 * Checks the host-version helpers against fixed inputs: reading a version into a
 * HostVersionRecord, mapping internal names to four-character signatures, splitting file-version
 * texts, the stage and OS codes, and HostVersionForSignature's packing of a record. Results depend
 * on the g_hostVersion and g_hostVersionRead globals, so tests that query set those globals first.
 */
#include <gtest/gtest.h>

#include <string>

#include "host_api/HostTypes.h"
#include "sdk_samples/HostVersion.h"

namespace {

// Turns a four-character literal into the signed signature form that the records and queries
// compare against.
int32_t Sig(const char (&t)[5]) {
    return int32_t(FourCC(t));
}

} // namespace

TEST(SdkHostVersion, ExecutableWithoutVersionInformation) {
    HostVersionRecord record;
    record.signature = 5;
    record.osCode = 9;
    EXPECT_EQ(ReadHostVersion(nullptr, &record), 0); // the test program carries none
    EXPECT_EQ(record.signature, 0);
    EXPECT_EQ(record.osCode, 0);
    // Clearing the flag forces the next query to read again; the flag is expected to be set
    // afterwards, so even a read that found nothing is cached.
    g_hostVersionRead = false;
    EXPECT_EQ(HostVersionForSignature(nullptr, Sig("8BIM")), 0u);
    EXPECT_TRUE(g_hostVersionRead);
}

TEST(SdkHostVersion, InternalNames) {
    struct Case {
        const char* name;
        int32_t signature;
    } cases[] = {{"PHOTOSHP", Sig("8BIM")},       {"Photoshop", 0},
                 {"PM65", Sig("AD65")},           {"PM6", Sig("ALD6")},
                 {"adobe premiere", Sig("PrMr")}, {"", 0}};
    // Only the exact names listed map to a signature: "Photoshop" and the empty name give 0, while
    // the all-capitals name and "adobe premiere" map.
    for (const Case& c : cases)
        EXPECT_EQ(SignatureForInternalName(c.name), c.signature) << c.name;
}

TEST(SdkHostVersion, FileVersionTexts) {
    struct Case {
        const char* text;
        int major, minor, fix;
    } cases[] = {{"6.0", 6, 0, 0},  {"5.5", 5, 5, 0},  {"5.52", 5, 5, 2},
                 {"6.01", 6, 0, 1}, {"5.10", 5, 1, 0}, {"25.0.0.37", 0, 3, 7}};
    for (const Case& c : cases) {
        HostVersionRecord r;
        ClearHostVersion(&r);
        // Per the cases, the digits after the first dot give minor and then fix, one digit each:
        // "5.52" yields 5, 5, 2 and "5.10" yields 5, 1, 0, while a four-part text is expected to
        // give 0, 3, 7.
        ApplyFileVersionText(c.text, &r);
        EXPECT_EQ(r.major, c.major) << c.text;
        EXPECT_EQ(r.minor, c.minor) << c.text;
        EXPECT_EQ(r.fix, c.fix) << c.text;
    }
    char prefix[64];
    // The translation word is written as eight lowercase hex digits between the fixed path parts.
    StringFileInfoPrefix(0x000004B0, prefix, sizeof prefix);
    EXPECT_EQ(std::string(prefix), "\\StringFileInfo\\000004b0\\");
}

TEST(SdkHostVersion, CachedQueries) {
    g_hostVersionRead = true;
    ClearHostVersion(&g_hostVersion);
    g_hostVersion.signature = Sig("ART5");
    g_hostVersion.major = 5;
    g_hostVersion.osCode = 12;
    // The packed value holds major in the top byte and the OS code in the low bits, here 5 << 24
    // plus 12; a query for ART3 is answered by an ART5 record.
    EXPECT_EQ(HostVersionForSignature(nullptr, Sig("ART3")), (5u << 24) + 12);
    EXPECT_EQ(HostVersionForSignature(nullptr, Sig("ART5")), (5u << 24) + 12);
    EXPECT_EQ(HostVersionForSignature(nullptr, Sig("ALD5")), 0u);
    EXPECT_EQ(HostVersionForSignature(nullptr, Sig("XXXX")), 0u);

    g_hostVersion.signature = Sig("ART3");
    EXPECT_EQ(HostVersionForSignature(nullptr, Sig("ART5")), 0u); // one direction only

    g_hostVersion.minor = 17; // too large for its four bits: kept out of major's bits
    g_hostVersion.signature = Sig("8BIM");
    // Only the top byte is checked, because a minor of 17 must not carry into major, which still
    // reads 5.
    EXPECT_EQ(HostVersionForSignature(nullptr, Sig("8BIM")) >> 24, 5u);

    g_hostVersion.osCode = 0;
    // An OS code of 0 makes the query yield 0, and so does a zero-terminated list holding only
    // that signature.
    EXPECT_EQ(HostVersionForSignature(nullptr, Sig("8BIM")), 0u);
    const int32_t list[] = {Sig("8BIM"), 0};
    EXPECT_EQ(HostVersionForSignatureList(nullptr, list), 0u);
}

TEST(SdkHostVersion, Codes) {
    // The stage code depends on both arguments, and HostOsCode maps the inputs 1, 0x40000 and 4 to
    // 11, 10 and 12.
    EXPECT_EQ(HostStageCode(3, 1), 0);
    EXPECT_EQ(HostStageCode(2, 3), 2);
    EXPECT_EQ(HostStageCode(0, 3), 3);
    EXPECT_EQ(HostOsCode(1), 11);
    EXPECT_EQ(HostOsCode(0x40000), 10);
    EXPECT_EQ(HostOsCode(4), 12);
    EXPECT_TRUE(IsHostOsCode(10));
    EXPECT_FALSE(IsHostOsCode(13));
    EXPECT_FALSE(IsHostStageCode(0));
    EXPECT_TRUE(IsNonZero(-1));
}
