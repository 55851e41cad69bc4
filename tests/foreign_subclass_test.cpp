// Another plug-in subclasses Photoshop's main window too. Whichever was installed first,
// after our shut-down and unload no message reaches unloaded code and the other subclass
// keeps working. Its own program: a module kept loaded stays so for the process.
#include <gtest/gtest.h>

#include <algorithm>
#include <vector>

#include "tests/support/PluginFixture.h"
#include "tests/support/TempAppData.h"

namespace {

// The other plug-in's subclass: records what it sees and hands everything on.
LONG_PTR g_foreignPrevious = 0;
std::vector<UINT> g_foreignSeen;

LRESULT CALLBACK foreignProc(HWND window, UINT message, WPARAM wParam, LPARAM lParam) {
    g_foreignSeen.push_back(message);
    return CallWindowProcW(reinterpret_cast<WNDPROC>(g_foreignPrevious), window, message, wParam,
                           lParam);
}

void installForeign(HWND window) {
    g_foreignPrevious =
        SetWindowLongPtrW(window, GWLP_WNDPROC, reinterpret_cast<LONG_PTR>(&foreignProc));
}

void removeForeign(HWND window) {
    SetWindowLongPtrW(window, GWLP_WNDPROC, g_foreignPrevious);
}

bool contains(const std::vector<UINT>& messages, UINT message) {
    return std::find(messages.begin(), messages.end(), message) != messages.end();
}

// Focus changes after the unload reach the other subclass and Photoshop's own procedure,
// the loss of focus included (ours would have kept that from Photoshop).
void expectFocusMessagesGetThrough(hostsim::Simulator& sim, const char* order) {
    sim.pumpFor(300);
    for (WPARAM active : {WPARAM(0), WPARAM(1)}) {
        g_foreignSeen.clear();
        sim.clearReceivedMessages();
        SendMessageW(sim.mainWindow(), WM_ACTIVATEAPP, active, 0);
        PostMessageW(sim.mainWindow(), WM_NULL, 0, 0);
        sim.pumpUntil([] { return contains(g_foreignSeen, WM_NULL); }, 2000);
        EXPECT_TRUE(contains(g_foreignSeen, WM_ACTIVATEAPP)) << order << " " << active;
        EXPECT_TRUE(contains(g_foreignSeen, WM_NULL)) << order << " " << active;
        EXPECT_TRUE(contains(sim.receivedMessages(), WM_ACTIVATEAPP)) << order << " " << active;
    }
}

HMODULE loadedPlugin() {
    return GetModuleHandleW(testsupport::pluginPath().c_str());
}

TEST(ForeignSubclass, BothInstallOrdersSurviveOurUnload) {
    testsupport::TempAppData appData;
    hostsim::Simulator& sim = hostsim::Simulator::instance();

    // The other subclass came first: ours is on top and is unhooked; the module goes.
    {
        testsupport::LoadedPlugin plugin;
        ASSERT_TRUE(plugin.loaded());
        installForeign(sim.mainWindow());
        ASSERT_EQ(plugin.startup(), 0);
        EXPECT_EQ(plugin.shutdown(), 0);
        EXPECT_EQ(GetWindowLongPtrW(sim.mainWindow(), GWLP_WNDPROC),
                  reinterpret_cast<LONG_PTR>(&foreignProc));
    }
    EXPECT_EQ(loadedPlugin(), nullptr);
    expectFocusMessagesGetThrough(sim, "ours second");
    removeForeign(sim.mainWindow());

    // Ours came first: it cannot be unhooked without cutting the other one out, so the
    // module stays loaded and ours passes every message on, also once the other is gone.
    {
        testsupport::LoadedPlugin plugin;
        ASSERT_TRUE(plugin.loaded());
        ASSERT_EQ(plugin.startup(), 0);
        installForeign(sim.mainWindow());
        EXPECT_EQ(plugin.shutdown(), 0);
        EXPECT_EQ(GetWindowLongPtrW(sim.mainWindow(), GWLP_WNDPROC),
                  reinterpret_cast<LONG_PTR>(&foreignProc));
    }
    EXPECT_NE(loadedPlugin(), nullptr);
    expectFocusMessagesGetThrough(sim, "ours first");
    removeForeign(sim.mainWindow());
    sim.clearReceivedMessages();
    SendMessageW(sim.mainWindow(), WM_ACTIVATEAPP, 0, 0);
    EXPECT_TRUE(contains(sim.receivedMessages(), WM_ACTIVATEAPP));
    EXPECT_TRUE(sim.violations().empty());
}

} // namespace
