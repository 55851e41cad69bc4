#include <gtest/gtest.h>

#include <windows.h>

#include <cstdio>
#include <fstream>
#include <string>

#include "controller/DeviceId.h"

namespace {

const std::string kAlphabet = "ABCDEFGHIJKLMNOPQRSTUVWXYZ0123456789";

bool allFromAlphabet(const std::string& id) {
    return id.find_first_not_of(kAlphabet) == std::string::npos;
}

// Known answers of the derivation, computed independently of this code.
TEST(MixDeviceId, KnownSerials) {
    const std::pair<const char*, const char*> cases[] = {
        {"00000000", "3C4F5B6I7D8G9JAEBHCATDVGWB2I4E6H"},
        {"1A2B3C4D", "2H2L2G2Q6G6I6OEEAKAGQERGXE4O3L2H"},
        {"DEADBEEF", "RLPFNINSNKTGRQZGZGXIFKEEGINQMFNF"},
        {"FFFFFFFF", "TIQHRLOSPJMENT0G1FYKJJHEELSSQGOF"},
        {"12345678", "2A3B8H5A6B7C4PHMAFBEWFSOXD5M9C5P"},
    };
    for (const auto& c : cases) {
        std::string id = mixDeviceId(c.first, 32);
        EXPECT_EQ(id, c.second) << c.first;
        EXPECT_TRUE(allFromAlphabet(id));
    }
}

TEST(MixDeviceId, Edges) {
    EXPECT_EQ(mixDeviceId("1A2B3C4D", 0), "");
    EXPECT_EQ(mixDeviceId("1A2B3C4D", -5), "");
    EXPECT_EQ(mixDeviceId("", 32), ""); // no identifier from nothing
    EXPECT_EQ(mixDeviceId("a", 3), "QLT");
    // Bytes are signed: 0x80 ^ 'q' is negative, taken as unsigned 64-bit before modulo 36.
    EXPECT_EQ(mixDeviceId("\x80", 1), "B");
    // Positions i and i + 8 use the same serial digit against different key characters.
    std::string id = mixDeviceId("00000000", 32);
    EXPECT_NE(id.substr(0, 8), id.substr(8, 8));
}

TEST(GetDeviceId, FollowsTheVolumeSerialOfC) {
    DWORD serial = 0;
    ASSERT_TRUE(GetVolumeInformationA("C:\\", nullptr, 0, &serial, nullptr, nullptr, nullptr, 0));
    char digits[9];
    std::snprintf(digits, sizeof digits, "%08lX", static_cast<unsigned long>(serial));

    std::string id = getDeviceId();
    ASSERT_EQ(id.size(), 32u);
    EXPECT_TRUE(allFromAlphabet(id));
    EXPECT_EQ(id, mixDeviceId(digits, 32));
    EXPECT_EQ(getDeviceId(), id);
}

// The build's Wine prefix pins the serial of C: (scripts/wine-env.sh writes it to
// C:\.windows-serial), so the identifier of this machine is known.
TEST(GetDeviceId, KnownAnswerForThePinnedSerial) {
    std::ifstream pinned("C:\\.windows-serial");
    std::string pinnedText;
    ASSERT_TRUE(pinned >> pinnedText) << "C:\\.windows-serial is missing: run under scripts/test";
    EXPECT_EQ(std::stoul(pinnedText, nullptr, 16), 0x1A2B3C4Dul);
    DWORD serial = 0;
    ASSERT_TRUE(GetVolumeInformationA("C:\\", nullptr, 0, &serial, nullptr, nullptr, nullptr, 0));
    EXPECT_EQ(serial, 0x1A2B3C4Dul);
    EXPECT_EQ(getDeviceId(), "2H2L2G2Q6G6I6OEEAKAGQERGXE4O3L2H");
}

TEST(GetDeviceId, UnreadableVolumeGivesNoId) {
    EXPECT_EQ(deviceIdForVolume("Q:\\"), "");
    EXPECT_EQ(deviceIdForVolume("C:\\no such folder\\"), "");
}

} // namespace
