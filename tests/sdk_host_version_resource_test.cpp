#include <gtest/gtest.h>

#include "host_api/HostTypes.h"
#include "sdk_samples/HostVersion.h"

// This test program carries a version resource (see its .rc): it stands in for the host
// executable whose version the library reads.
TEST(SdkHostVersionResource, ReadsTheTranslatedBlockAndTheFixedInformation) {
    HostVersionRecord record;
    record.reserved = 7;
    EXPECT_EQ(ReadHostVersion(nullptr, &record), 0);
    EXPECT_EQ(record.signature, int32_t(FourCC("8BIM")));
    EXPECT_EQ(record.major, 5);
    EXPECT_EQ(record.minor, 5);
    EXPECT_EQ(record.fix, 2);
    EXPECT_EQ(record.stage, 2);   // pre-release
    EXPECT_EQ(record.osCode, 10); // VOS_NT
    EXPECT_EQ(record.reserved, 0);

    g_hostVersionRead = false;
    EXPECT_EQ(HostVersionForSignature(nullptr, int32_t(FourCC("8BIM"))),
              (5u << 24) | (5u << 20) | (2u << 16) | 10u);
    EXPECT_EQ(HostVersionForSignature(nullptr, int32_t(FourCC("AD65"))), 0u);
}
