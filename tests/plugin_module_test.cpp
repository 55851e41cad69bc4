// The real plug-in module in the simulated Photoshop: its resources, and a whole life
// from load to unload.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <optional>
#include <string>
#include <vector>

#include "host_simulator/HostEvents.h"
#include "tests/support/PluginFixture.h"
#include "tests/support/TempAppData.h"
#include "tests/support/WsTestClient.h"

namespace {

// Byte builder for the expected resources: numbers are little-endian, and a
// four-character code is an int32 whose top byte is its first character.
struct Bytes {
    std::vector<uint8_t> data;
    Bytes& i16(int v) {
        data.push_back(uint8_t(v));
        data.push_back(uint8_t(v >> 8));
        return *this;
    }
    Bytes& i32(uint32_t v) {
        for (int i = 0; i < 4; ++i)
            data.push_back(uint8_t(v >> (8 * i)));
        return *this;
    }
    Bytes& code(const char (&c)[5]) { return i32(FourCC(c)); }
    Bytes& raw(const char* text, size_t n) {
        data.insert(data.end(), text, text + n);
        return *this;
    }
    Bytes& pstr(const char* text) {
        data.push_back(uint8_t(std::strlen(text)));
        return raw(text, std::strlen(text));
    }
    Bytes& zeros(int n) {
        data.insert(data.end(), size_t(n), 0);
        return *this;
    }
    Bytes& prop(const char (&vendor)[5], const char (&key)[5], int length) {
        return code(vendor).code(key).i32(0).i32(uint32_t(length));
    }
};

std::vector<uint8_t> expectedPipl() {
    Bytes b;
    b.i16(1).i32(0).i32(8);
    b.prop("8BIM", "kind", 4).code("8LIZ");
    b.prop("8BIM", "name", 16).pstr("KaveloHelp...").zeros(2);
    b.prop("8BIM", "catg", 12).pstr("AdobeSDK").zeros(3);
    b.prop("8BIM", "vers", 4).i32(0x00010000);
    b.prop("8BIM", "8664", 16).raw("AutoPluginMain", 14).zeros(2);
    b.prop("8BIM", "hstm", 40)
        .i32(0)
        .code("sdKG")
        .code("lstN")
        .i16(18501)
        .raw("AdobeSDK KaveloHelp", 19)
        .zeros(1 + 6);
    b.prop("8BIM", "prst", 4).i32(1);
    b.prop("ADBE", "AcpM", 4).i32(1);
    return b.data;
}

std::vector<uint8_t> expectedAete() {
    Bytes b;
    b.i16(1).raw("\x01\x00", 2).i16(0).i16(0).i16(1);
    b.pstr("AdobeSDK").pstr("Adobe example plug-ins").code("sdKG").i16(1).i16(1).i16(1);
    b.pstr("KaveloHelp").pstr("KaveloHelp persistent actions plug-in").code("sdKG").code("lstN");
    b.code("null").pstr("").i16(0).code("#ImR").pstr("").i16(0xB000).i16(2);
    b.pstr("action set").code("actS").code("TEXT").pstr("").i16(0);
    b.pstr("action").code("actN").code("TEXT").pstr("").i16(0);
    b.i16(0).i16(0).i16(0);
    return b.data;
}

std::vector<uint8_t> resourceBytes(HMODULE module, const wchar_t* type, int id) {
    HRSRC found = FindResourceExW(module, type, MAKEINTRESOURCEW(id),
                                  MAKELANGID(LANG_ENGLISH, SUBLANG_ENGLISH_US));
    if (found == nullptr)
        return {};
    auto* bytes = static_cast<const uint8_t*>(LockResource(LoadResource(module, found)));
    return std::vector<uint8_t>(bytes, bytes + SizeofResource(module, found));
}

TEST(PluginModule, ResourcesAreLaidOutByteForByte) {
    HMODULE module =
        LoadLibraryExW(testsupport::pluginPath().c_str(), nullptr, LOAD_LIBRARY_AS_DATAFILE);
    ASSERT_NE(module, nullptr);
    std::vector<uint8_t> pipl = resourceBytes(module, L"PIPL", 18501);
    std::vector<uint8_t> aete = resourceBytes(module, L"AETE", 18501);
    EXPECT_EQ(pipl.size(), 238u);
    EXPECT_EQ(pipl, expectedPipl());
    EXPECT_EQ(aete.size(), 171u);
    EXPECT_EQ(aete, expectedAete());

    char text[256] = {0};
    ASSERT_GT(LoadStringA(module, 16992, text, sizeof text), 0);
    EXPECT_STREQ(text, "This plug-in requires Adobe Photoshop?^1 or later functionality.");
    ASSERT_GT(LoadStringA(module, 16994, text, sizeof text), 0);
    EXPECT_STREQ(text, "the required suite \\'^0\\' is unavailable");
    EXPECT_FALSE(resourceBytes(module, MAKEINTRESOURCEW(24), 2).empty()); // manifest
    FreeLibrary(module);
}

// Every suite the calls so far acquired has been given back.
void expectNoSuiteHeld(hostsim::Simulator& sim, const std::string& after) {
    for (const hostsim::SuiteCall& call : sim.suiteCalls()) {
        if (call.what == "acquire" && call.status == 0) {
            EXPECT_EQ(sim.heldSuites(call.name, call.version), 0)
                << call.name << " after " << after;
        }
    }
}

TEST(PluginModule, LoadStartShutDownAndUnloadCleanly) {
    testsupport::TempAppData appData;
    hostsim::Simulator& sim = hostsim::Simulator::instance();
    LONG_PTR hostProcedure = 0;
    {
        testsupport::LoadedPlugin plugin;
        ASSERT_TRUE(plugin.loaded());
        hostProcedure = GetWindowLongPtrW(sim.mainWindow(), GWLP_WNDPROC);
        // A menu call before start-up selects, and gives back what it acquired to do so
        // before it returns.
        EXPECT_EQ(plugin.call("PS Photoshop", "Do It"), 0);
        ASSERT_EQ(sim.plays().size(), 1u);
        EXPECT_EQ(sim.plays()[0].event, FourCC("slct"));
        expectNoSuiteHeld(sim, "a menu call before start-up");

        ASSERT_EQ(plugin.startup(), 0);
        EXPECT_NE(GetWindowLongPtrW(sim.mainWindow(), GWLP_WNDPROC), hostProcedure);
        // The timer runs: its first tick reads the host's version.
        EXPECT_TRUE(sim.pumpUntil(
            [&] {
                return sim.propertyGets[{FourCC("8BIM"), FourCC("vers")}] > 0;
            },
            3000));
        sim.clearReceivedMessages();
        SendMessageW(sim.mainWindow(), WM_ACTIVATEAPP, 1, 0);
        // The subclass hands every message on to Photoshop's own procedure.
        auto received = sim.receivedMessages();
        EXPECT_NE(std::find(received.begin(), received.end(), UINT(WM_ACTIVATEAPP)),
                  received.end());

        EXPECT_EQ(plugin.shutdown(), 0);
        EXPECT_EQ(GetWindowLongPtrW(sim.mainWindow(), GWLP_WNDPROC), hostProcedure);
        expectNoSuiteHeld(sim, "shut-down");

        // Calls after shut-down acquire suites again (a menu call selects); each gives
        // them back before it returns, so the unload has nothing left to give back.
        struct Call {
            const char* caller;
            const char* selector;
        } calls[] = {
            {"PS Photoshop", "Do It"}, {"SP Interface", "About"}, {"PS Photoshop", "Something"}};
        for (const Call& call : calls) {
            sim.clearSuiteCalls();
            EXPECT_EQ(plugin.call(call.caller, call.selector), 0) << call.selector;
            expectNoSuiteHeld(sim, std::string(call.selector) + " after shut-down");
        }
        EXPECT_FALSE(sim.suiteCalls().empty());
        sim.clearSuiteCalls();
    }
    EXPECT_FALSE(sim.pluginLoaded());
    // Nothing in the module's detach called the host: it runs under the loader lock.
    EXPECT_EQ(sim.callsDuringUnload(), std::vector<std::string>());
    EXPECT_TRUE(sim.suiteCalls().empty());
    // Nothing of the unloaded module may still fire: a timer or subclass left behind
    // would crash here.
    sim.pumpFor(300);
    SendMessageW(sim.mainWindow(), WM_ACTIVATEAPP, 0, 0);
    EXPECT_TRUE(sim.violations().empty());
    EXPECT_EQ(sim.liveDescriptors(), 0);
    EXPECT_EQ(sim.liveReferences(), 0);
    EXPECT_EQ(sim.doubleFrees(), 0);
}

// Start-up, shut-down and start-up again within one load (Photoshop keeps a module loaded
// that it cannot unload and may start it again): the second start-up registers for host
// events again, and an event reaches the companion.
TEST(PluginModule, ASecondStartupInOneLoadHearsHostEventsAgain) {
    testsupport::TempAppData appData;
    testsupport::LoadedPlugin plugin;
    ASSERT_TRUE(plugin.loaded());
    ASSERT_EQ(plugin.startup(), 0);
    ASSERT_EQ(plugin.shutdown(), 0);
    EXPECT_TRUE(plugin.sim.notifiers().empty());
    ASSERT_EQ(plugin.startup(), 0);
    EXPECT_EQ(plugin.sim.notifiers().size(), 1u);

    testsupport::WsTestClient companion;
    ASSERT_TRUE(companion.connectOnceListening("ws://127.0.0.1:6701/?id=kavelo_main"));
    // A request it answers tells that the server knows the client by its id.
    companion.send(R"({"action_type":"get_ps_version","from":"kavelo_main","to":"ps_native"})");
    ASSERT_TRUE(companion.receive(3000).has_value());

    hostsim::fireHostEvent("set", hostsim::selectionToEnum(FourCC("Trgt")));
    EXPECT_EQ(companion.receive(3000),
              std::optional<std::string>(
                  R"({"action_type":"update_ps_stat","data":{"layer_selected":false,)"
                  R"("selection_selected":true,"update_type":"selection"},)"
                  R"("from":"kavelo_main","to":"ps_native"})"));
    EXPECT_TRUE(plugin.sim.violations().empty());
}

} // namespace
