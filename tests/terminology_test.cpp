#include <gtest/gtest.h>

#include <cstring>
#include <set>
#include <string>

#include "host_sdk/FourCharCodes.h"
#include "host_sdk/TerminologyNaming.h"
#include "host_sdk/TerminologyTable.h"
#include "tests/support/LinkedHost.h"

namespace {

std::string nameOf(uint32_t id, const char* category, int32_t length = 1000) {
    std::string buffer(1000, '\0');
    TypeIdToTerminologyName(int32_t(id), category, &buffer[0], length);
    return buffer.c_str();
}

class TerminologyNaming : public ::testing::Test {
  protected:
    void SetUp() override { sim = &testsupport::linkHostToPluginCode(); }
    void TearDown() override { EXPECT_TRUE(sim->violations().empty()); }
    hostsim::Simulator* sim = nullptr;
};

struct NamingCase {
    const char* code;
    const char* category;
    const char* name;
};

// First-match rows, the category substring rule and the quoted fallback.
TEST_F(TerminologyNaming, NamesFourCharacterCodesByTableAndCategory) {
    const NamingCase cases[] = {
        {"T   ", "key", "keyTo"},
        {"T   ", "enum", "'T   '"},
        {"None", "enum", "enumNone"},
        {"Lyr ", "class", "classLayer"},
        {"Lyr ", "key", "keyLayer"},
        {"doub", "type", "typeFloat"},
        {"indx", "form", "formAbsolutePosition"},
        {"prop", "form", "formPropertyID"},
        {"rele", "form", "formRelativePosition"},
        {"type", "type", "typeType"},
        {"TEXT", "type", "typeChar"},
        {"obj ", "type", "typeObjectSpecifier"},
        {"UntF", "type", "typeUnitDouble"},
        {"GnrP", "class", "classGeneralPrefs"},
        {"Blks", "enum", "enumBlacks"},
        {"FlIn", "enum", "enumFileInfo"},
        {"LghO", "enum", "enumLightenOnly"},
        {"Mgnt", "enum", "enumMagenta"},
        {"BlcL", "key", "keyBlackLevel"},
        {"Cntr", "key", "keyCenter"},
        {"Cnst", "key", "keyConstant"},
        {"Dstr", "key", "keyDistortion"},
        {"Grn ", "key", "keyGrain"},
        {"Intr", "key", "keyInterfaceIconFrameDimmed"},
        {"Lngt", "key", "keyLength"},
        {"null", "key", "keyNull"},
        {"null", "event", "eventNull"},
        {"null", "class", "classNull"},
        {"null", "type", "typeNull"},
        {"NmbL", "key", "keyNumberOfLayers"},
        {"Strt", "key", "keySaturation"},
        {"ShdI", "key", "keyShadingIntensity"},
        {"TxtC", "key", "keyTextClickPoint"},
        {"TrnS", "key", "keyTransferSpec"},
        {"TrnG", "key", "keyTransparencyGrid"},
        {"fsel", "key", "keySelection"},
        {"Left", "key", "keyLeft"},
        {"Top ", "key", "keyTop"},
        {"Rght", "key", "keyRight"},
        {"Btom", "key", "keyBottom"},
        {"#Pxl", "unit", "unitPixels"},
        {"slct", "event", "eventSelect"},
        // "form" is matched anywhere in the name.
        {"Pltf", "form", "keyPlatform"},
        {"Trnf", "form", "eventTransform"},
        {"TdT ", "form", "event3DTransform"},
        {"FrTr", "form", "enumFreeTransform"},
        {"Unfm", "form", "enumUniform"},
        {"LstT", "form", "keyLastTransform"},
        {"Pltf", "type", "typePlatform"},
        // No row: the code between single quotes.
        {"Lyr ", "xxxx", "'Lyr '"},
        {"zzzz", "key", "'zzzz'"},
        {"enum", "key", "'enum'"},
    };
    for (const NamingCase& c : cases)
        EXPECT_EQ(nameOf(uint32_t(CharsToCode(c.code)), c.category), c.name)
            << "'" << c.code << "' under " << c.category;
    // The table alone answers four-character codes: the host is never asked.
    sim->typeIdToStringIdStatus = -1;
    EXPECT_EQ(nameOf(FourCC("T   "), "key"), "keyTo");
}

TEST_F(TerminologyNaming, DialogModeRowsAreNeverReturned) {
    EXPECT_EQ(std::string(g_terminologyTable[2].name), "plugInDialogSilent");
    sim->typeIdToStringIdStatus = -1; // the table is consulted
    for (const char* category : {"key", "enum", "event", "class", "type", "form", "unit"})
        EXPECT_EQ(nameOf(2, category), "'") << category;
}

// Names fit the printer's buffers and no row is listed twice.
TEST_F(TerminologyNaming, TableRowsAreWellFormed) {
    std::set<std::pair<int32_t, std::string>> seen;
    for (size_t i = 0; i < g_terminologyTableSize; ++i) {
        const TerminologyEntry& row = g_terminologyTable[i];
        EXPECT_LE(std::strlen(row.name), 34u);
        EXPECT_TRUE(seen.insert({row.code, row.name}).second) << row.name;
    }
}

TEST_F(TerminologyNaming, RunTimeIdsAreNamedByTheHostFirst) {
    DescriptorTypeID active = sim->stringIdToTypeId("active");
    ASSERT_LT(active, 0x20202020u);
    EXPECT_EQ(nameOf(active, "key"), "active");

    // The host's name wins over a table row with the same number.
    sim->nameTypeId(2, "hostName");
    EXPECT_EQ(nameOf(2, "plugInDialog"), "hostName");

    // Negative ids go to the host too.
    sim->nameTypeId(0x80000000u | FourCC("Abcd"), "negativeId");
    EXPECT_EQ(nameOf(0x80000000u | FourCC("Abcd"), "key"), "negativeId");
}

TEST_F(TerminologyNaming, FailedHostNamingFallsBackToTableThenQuotedCode) {
    sim->typeIdToStringIdStatus = -1715;
    // Row 3 of the table has the code 2: found under its own word after the host fails.
    EXPECT_EQ(nameOf(2, "plugInDialog"), "plugInDialogSilent");
    EXPECT_EQ(nameOf(0x00010000, "key"), "'"); // leading zero byte ends the quoted text
    EXPECT_EQ(nameOf(0x41424344, "key"), "'ABCD'");
    EXPECT_EQ(nameOf(0xFF626364u, "key"), std::string("'\xFF"
                                                      "bcd'"));
}

TEST_F(TerminologyNaming, HostNameThatIsEmptyGivesQuotedCode) {
    // The table has a row for 1, but a host that answers is not second-guessed.
    sim->nameTypeId(1, "");
    EXPECT_EQ(nameOf(1, "plugInDialog"), "'");
}

// Writes stay inside the caller's buffer, whatever the name's length.
TEST_F(TerminologyNaming, WritesAreBoundedByTheBufferLength) {
    struct BoundCase {
        uint32_t id;
        int32_t length;
        std::string expected;
    };
    sim->nameTypeId(0x00000123, "activeLayerName");
    const BoundCase cases[] = {
        {FourCC("T   "), 4, "key"},                               // table name cut to length - 1
        {FourCC("zzzz"), 4, "'zz"},                               // quoted form cut too
        {FourCC("zzzz"), 7, "'zzzz'"},                            // exactly fits
        {FourCC("zzzz"), 1, ""},       {0x00000123, 7, "active"}, // host told the caller's length
    };
    for (const BoundCase& c : cases) {
        char buffer[16];
        std::memset(buffer, '#', sizeof buffer);
        TypeIdToTerminologyName(int32_t(c.id), "key", buffer, c.length);
        EXPECT_EQ(std::string(buffer), c.expected) << c.length;
        for (size_t i = size_t(c.length); i < sizeof buffer; ++i)
            ASSERT_EQ(buffer[i], '#') << "byte " << i << " written for length " << c.length;
    }
    for (int32_t length : {0, -1, -1000}) {
        char buffer[8];
        std::memset(buffer, '#', sizeof buffer);
        TypeIdToTerminologyName(int32_t(FourCC("T   ")), "key", buffer, length);
        TypeIdToTerminologyName(0x00000123, "key", buffer, length);
        EXPECT_EQ(std::string(buffer, sizeof buffer), std::string(8, '#')) << length;
    }
}

TEST(FourCharCodes, PackAndUnpack) {
    EXPECT_EQ(CharsToCode("Lyr "), 0x4C797220);
    EXPECT_EQ(CharsToCode("abc"), 0x61626300);
    char out[5];
    CodeToChars(FourCC("Lyr "), out);
    EXPECT_EQ(std::string(out), "Lyr ");
    CodeToChars(2, out);
    EXPECT_EQ(std::string(out), "");
    CodeToChars(0x54202020, out);
    EXPECT_EQ(std::string(out), "T   ");
}

} // namespace
