#include "sdk_samples/PIDialog.h"

#include <sstream>

#include "host_sdk/ModuleInstance.h"
#include "sdk_samples/DialogUtils.h"

PIDialog* g_currentDialog = nullptr;

namespace {

// Each dialog window names its own PIDialog in a window property, so a dialog run from
// inside another one's handlers does not take the outer dialog's messages away from it.
// DWLP_USER stays free for subclasses.
constexpr char kDialogProperty[] = "KaveloHelp.PIDialog";

PIDialog* DialogOfWindow(HWND window) {
    return static_cast<PIDialog*>(GetPropA(window, kDialogProperty));
}

// A handler that throws (a refused suite, no memory) fails alone: the dialog stays up
// and usable, and no exception crosses the window procedure into Windows' code.
template <class Handler> void CallHandler(Handler handler) {
    try {
        handler();
    } catch (...) {
    }
}

} // namespace

PIDialog::~PIDialog() {
    Forget();
}

void PIDialog::Forget() {
    if (window_ != nullptr && IsWindow(window_) && DialogOfWindow(window_) == this)
        RemovePropA(window_, kDialogProperty);
    if (g_currentDialog == this)
        g_currentDialog = outer_;
}

int32_t PIDialog::RunModal(SPPluginRef plugin, const char*, int32_t dialogId) {
    dialogId_ = dialogId;
    plugin_ = plugin;
    HWND parent = GetActiveWindow();
    const INT_PTR result =
        DialogBoxParamA(GetModuleInstance(plugin), MAKEINTRESOURCEA(uint16_t(dialogId & 0xFFFF)),
                        parent, GenericProc, reinterpret_cast<LPARAM>(this));
    // The dialog has ended: whatever route it took, it no longer serves messages.
    Forget();
    return int32_t(result);
}

INT_PTR CALLBACK DialogProcFor(PIDialog* dialog, HWND window, UINT message, WPARAM wParam,
                               LPARAM lParam) {
    switch (message) {
    case WM_INITDIALOG: {
        CenterDialog(window);
        PIDialog* outer = g_currentDialog;
        g_currentDialog = dialog;
        if (dialog == nullptr)
            return FALSE;
        dialog->outer_ = outer;
        SetPropA(window, kDialogProperty, dialog);
        dialog->SetDialogWindow(window);
        CallHandler([&] { dialog->OnInit(); });
        return TRUE;
    }
    case WM_COMMAND: {
        const int item = LOWORD(wParam);
        const int code = HIWORD(wParam);
        if (dialog != nullptr)
            CallHandler([&] { dialog->OnItem(item); });
        if ((item == 1 || item == 2) && code == 0)
            EndDialog(window, item);
        return TRUE;
    }
    case WM_DESTROY:
        if (dialog != nullptr) {
            RemovePropA(window, kDialogProperty);
            if (g_currentDialog == dialog)
                g_currentDialog = dialog->outer_;
        } else {
            g_currentDialog = nullptr;
        }
        return FALSE;
    default:
        if (dialog != nullptr)
            CallHandler([&] { dialog->OnMessage(message, wParam, lParam); });
        else
            DefWindowProcA(window, message, wParam, lParam);
        return FALSE;
    }
}

extern "C" INT_PTR CALLBACK GenericProc(HWND window, UINT message, WPARAM wParam, LPARAM lParam) {
    try {
        PIDialog* dialog =
            message == WM_INITDIALOG ? reinterpret_cast<PIDialog*>(lParam) : DialogOfWindow(window);
        return DialogProcFor(dialog, window, message, wParam, lParam);
    } catch (...) {
        return FALSE;
    }
}

void PIAboutBox::OnInit() {
    char text[255] = {0};
    LoadStringA(GetModuleInstance(nullptr), UINT(GetDialogId()), text, sizeof text);
    SetDlgItemTextA(GetDialogWindow(), 3, text);
}

void PIAboutBox::OnItem(int32_t item) {
    if (item == 4 || item == 5)
        BrowseItemAddress(GetDialogWindow(), item, 256, std::string::npos);
}

void PIAboutBox::OnMessage(uint32_t message, WPARAM wParam, LPARAM) {
    const auto c = static_cast<unsigned char>(wParam & 0xFF);
    if ((message == WM_CHAR && (c == 27 || c == 13)) || message == WM_LBUTTONDOWN)
        EndDialog(GetDialogWindow(), 0);
}

void RunGenericAboutBox(SPPluginRef plugin, int32_t dialogId) {
    PIAboutBox box;
    box.RunModal(plugin, "Generic About Box", dialogId);
}

HWND GetDialogItemWindow(HWND dialog, int16_t item) {
    return GetDlgItem(dialog, item);
}
