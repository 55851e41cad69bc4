#include "tests/support/SdkTestHost.h"
#include "tests/support/LinkedHost.h"

#include <atomic>
#include <thread>

#include "host_sdk/ModuleInstance.h"
#include "host_sdk/SuiteHolder.h"
#include "host_simulator/HostSimulator.h"

namespace testsupport {

void UseLinkedHost() {
    linkHostToPluginCode();
    g_moduleInstance = GetModuleHandleW(nullptr);
}

namespace {

struct Found {
    DWORD process;
    std::vector<HWND> skip;
    HWND dialog = nullptr;
};

BOOL CALLBACK FindDialog(HWND window, LPARAM param) {
    auto* found = reinterpret_cast<Found*>(param);
    DWORD process = 0;
    GetWindowThreadProcessId(window, &process);
    char cls[32] = {0};
    GetClassNameA(window, cls, sizeof cls);
    if (process == found->process && std::string(cls) == "#32770" && IsWindowVisible(window)) {
        for (HWND s : found->skip)
            if (s == window)
                return TRUE;
        found->dialog = window;
        return FALSE;
    }
    return TRUE;
}

BOOL CALLBACK CollectText(HWND child, LPARAM param) {
    auto* texts = reinterpret_cast<std::string*>(param);
    char text[512] = {0};
    SendMessageTimeoutA(child, WM_GETTEXT, sizeof text, reinterpret_cast<LPARAM>(text),
                        SMTO_ABORTIFHUNG, 1000, nullptr);
    if (!texts->empty())
        *texts += '|';
    *texts += text;
    return TRUE;
}

} // namespace

std::string DialogTexts(HWND dialog) {
    std::string texts;
    EnumChildWindows(dialog, CollectText, reinterpret_cast<LPARAM>(&texts));
    return texts;
}

struct DialogDriver::State {
    std::thread thread;
    std::vector<std::string> seen;
};

DialogDriver::DialogDriver(Action action, int count, DWORD timeoutMs) : state_(new State) {
    state_->thread = std::thread([this, action, count, timeoutMs] {
        const DWORD start = GetTickCount();
        std::vector<HWND> handled;
        while (int(state_->seen.size()) < count && GetTickCount() - start < timeoutMs) {
            Found found{GetCurrentProcessId(), handled};
            EnumWindows(FindDialog, reinterpret_cast<LPARAM>(&found));
            if (found.dialog == nullptr) {
                Sleep(20);
                continue;
            }
            Sleep(50); // let the modal loop settle
            state_->seen.push_back(DialogTexts(found.dialog));
            handled.push_back(found.dialog);
            if (action)
                action(found.dialog);
            else
                PostMessageA(found.dialog, WM_COMMAND, IDOK, 0);
        }
        // Watchdog: never leave a modal loop blocking the test.
        for (int i = 0; i < 50; i++) {
            Found found{GetCurrentProcessId(), {}};
            EnumWindows(FindDialog, reinterpret_cast<LPARAM>(&found));
            if (found.dialog == nullptr)
                break;
            if (GetTickCount() - start < timeoutMs) {
                Sleep(20);
                continue;
            }
            EndDialog(found.dialog, 0);
            PostMessageA(found.dialog, WM_COMMAND, IDCANCEL, 0);
            Sleep(50);
        }
    });
}

DialogDriver::~DialogDriver() {
    if (state_->thread.joinable())
        state_->thread.join();
    delete state_;
}

std::vector<std::string> DialogDriver::finish() {
    if (state_->thread.joinable())
        state_->thread.join();
    return state_->seen;
}

} // namespace testsupport
