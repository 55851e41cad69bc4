// Keeping the companion's window on top while the stay-on-top switch is on, and the
// module handle of the plug-in. Offered by the module; nothing in the plug-in calls these.

#include "controller/HostEventListener.h"
#include "controller/HostState.h"
#include "controller/LogText.h"

bool keepCompanionOnTop(bool topmost) {
    HostState* state = HostState::instance();
    if (!state->autoTopmost)
        return false;
    HWND companion = FindWindowA("FLUTTER_RUNNER_WIN32_WINDOW", "Kavelo");
    state->companionWindow = companion;
    if (companion == nullptr)
        return false;
    if (topmost) {
        SetWindowPos(companion, HWND_TOPMOST, 0, 0, 0, 0, SWP_NOSIZE | SWP_NOMOVE | SWP_NOACTIVATE);
        return true;
    }
    HWND above = GetForegroundWindow();
    logLine("Foreground window handle: ", above);
    above = GetAncestor(above, GA_ROOT);
    logLine("top_level_parent window handle: ", above);
    if (HWND owner = GetWindow(above, GW_OWNER)) {
        logLine("GW_OWNER handle: ", owner);
        above = owner;
    }
    SetWindowPos(companion, HWND_NOTOPMOST, 0, 0, 0, 0, SWP_NOSIZE | SWP_NOMOVE | SWP_SHOWWINDOW);
    if (above != companion)
        SetWindowPos(companion, above, 0, 0, 0, 0, SWP_NOSIZE | SWP_NOMOVE | SWP_NOACTIVATE);
    return true;
}

LRESULT CALLBACK cbtHookProc(int code, WPARAM wParam, LPARAM lParam) {
    if (code == HCBT_ACTIVATE)
        keepCompanionOnTop(true);
    return CallNextHookEx(nullptr, code, wParam, lParam);
}

HMODULE getThisModule() {
    HMODULE module = nullptr;
    // Unchanged reference count: asking for our own handle must not pin the plug-in.
    if (!GetModuleHandleExA(GET_MODULE_HANDLE_EX_FLAG_FROM_ADDRESS |
                                GET_MODULE_HANDLE_EX_FLAG_UNCHANGED_REFCOUNT,
                            reinterpret_cast<LPCSTR>(&getThisModule), &module))
        return nullptr;
    return module;
}
