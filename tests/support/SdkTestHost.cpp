#include "tests/support/SdkTestHost.h"
#include "tests/support/LinkedHost.h"

#include <gtest/gtest.h>

#include <atomic>
#include <cstdio>
#include <cstring>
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
    bool hiddenToo = false;
    HWND dialog = nullptr;
};

BOOL CALLBACK FindDialog(HWND window, LPARAM param) {
    auto* found = reinterpret_cast<Found*>(param);
    DWORD process = 0;
    GetWindowThreadProcessId(window, &process);
    char cls[32] = {0};
    GetClassNameA(window, cls, sizeof cls);
    if (process == found->process && std::string(cls) == "#32770" &&
        (found->hiddenToo || IsWindowVisible(window))) {
        for (HWND s : found->skip)
            if (s == window)
                return TRUE;
        found->dialog = window;
        return FALSE;
    }
    return TRUE;
}

HWND FindProcessDialog(const std::vector<HWND>& skip, bool hiddenToo) {
    Found found{GetCurrentProcessId(), skip, hiddenToo};
    EnumWindows(FindDialog, reinterpret_cast<LPARAM>(&found));
    return found.dialog;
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
    std::thread thread;   // finds dialogs and acts on them
    std::thread watchdog; // apart, so an action blocked on a stuck dialog cannot stop it
    std::vector<std::string> seen;
    HANDLE finished = CreateEventA(nullptr, TRUE, FALSE, nullptr);   // finish() was called
    HANDLE driverDone = CreateEventA(nullptr, TRUE, FALSE, nullptr); // the actions are over
    std::atomic<bool> stuck{false};
    bool reported = false;
};

namespace {

constexpr DWORD kEndingGraceMs = 3000;

void WriteToStderr(const char* text) {
    DWORD written = 0;
    WriteFile(GetStdHandle(STD_ERROR_HANDLE), text, DWORD(std::strlen(text)), &written, nullptr);
}

// Under Wine an unhandled fault starts a debugger that waits forever: the test would hang
// to ctest's timeout. While dialogs are driven, a fault ends the process at once.
LONG WINAPI EndOnUnhandledFault(EXCEPTION_POINTERS* info) {
    char text[96];
    std::snprintf(text, sizeof text, "unhandled exception 0x%08lx: the test program ends\n",
                  info != nullptr && info->ExceptionRecord != nullptr
                      ? static_cast<unsigned long>(info->ExceptionRecord->ExceptionCode)
                      : 0ul);
    WriteToStderr(text);
    TerminateProcess(GetCurrentProcess(), 4);
    return EXCEPTION_EXECUTE_HANDLER;
}

// Ends every dialog of the process until the test's thread comes back (finish() is
// called); a thread that never comes back is beyond help: the process ends.
void EndStuckDialogs(HANDLE finished) {
    const DWORD start = GetTickCount();
    while (GetTickCount() - start < kEndingGraceMs) {
        std::vector<HWND> ended;
        for (int i = 0; i < 20; i++) { // bounded: a handful of nested dialogs at most
            HWND dialog = FindProcessDialog(ended, true);
            if (dialog == nullptr)
                break;
            // Posted, never sent: the dialog's thread may be the one that is stuck.
            // (EndDialog from this thread would send messages to it and wait too.)
            PostMessageA(dialog, WM_COMMAND, IDCANCEL, 0);
            ended.push_back(dialog);
        }
        if (WaitForSingleObject(finished, 100) == WAIT_OBJECT_0)
            return;
    }
    // Written past the C runtime: the stuck thread may hold its stream locks.
    WriteToStderr("DialogDriver: the test is stuck in a modal loop or a dialog handler that "
                  "the watchdog cannot end; ending the process.\n");
    TerminateProcess(GetCurrentProcess(), 3);
}

} // namespace

DialogDriver::DialogDriver(Action action, int count, DWORD timeoutMs) : state_(new State) {
    SetUnhandledExceptionFilter(EndOnUnhandledFault);
    State* state = state_;
    state->thread = std::thread([state, action, count, timeoutMs] {
        const DWORD start = GetTickCount();
        std::vector<HWND> handled;
        while (int(state->seen.size()) < count && GetTickCount() - start < timeoutMs) {
            HWND dialog = FindProcessDialog(handled, false);
            if (dialog == nullptr) {
                if (WaitForSingleObject(state->finished, 20) == WAIT_OBJECT_0)
                    break;
                continue;
            }
            // A dialog becomes visible as its modal loop starts, or just before: a message
            // sent to it comes back once its thread is in that loop.
            DWORD_PTR ignored = 0;
            SendMessageTimeoutA(dialog, WM_NULL, 0, 0, SMTO_NORMAL, timeoutMs, &ignored);
            state->seen.push_back(DialogTexts(dialog));
            handled.push_back(dialog);
            if (action)
                action(dialog);
            else
                PostMessageA(dialog, WM_COMMAND, IDOK, 0);
        }
        SetEvent(state->driverDone);
    });
    state->watchdog = std::thread([state, timeoutMs] {
        if (WaitForSingleObject(state->finished, timeoutMs) == WAIT_OBJECT_0)
            return;
        state->stuck = true;
        EndStuckDialogs(state->finished);
    });
}

DialogDriver::~DialogDriver() {
    finish();
    CloseHandle(state_->finished);
    CloseHandle(state_->driverDone);
    delete state_;
}

std::vector<std::string> DialogDriver::finish() {
    SetEvent(state_->finished);
    if (state_->watchdog.joinable())
        state_->watchdog.join();
    // An action may still be sending to a window of this thread: serve sent messages
    // while waiting for it.
    while (MsgWaitForMultipleObjects(1, &state_->driverDone, FALSE, INFINITE, QS_SENDMESSAGE) ==
           WAIT_OBJECT_0 + 1) {
        MSG msg;
        PeekMessageA(&msg, nullptr, 0, 0, PM_NOREMOVE | PM_QS_SENDMESSAGE);
    }
    if (state_->thread.joinable())
        state_->thread.join();
    if (state_->stuck && !state_->reported) {
        state_->reported = true;
        ADD_FAILURE() << "a dialog was still open when the driver's time ran out; the "
                         "watchdog ended it (dialogs seen: "
                      << state_->seen.size() << ")";
    }
    return state_->seen;
}

} // namespace testsupport
