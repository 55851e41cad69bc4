#include "sdk_samples/PIDialog.h"

#include <sstream>

#include "host_sdk/ModuleInstance.h"
#include "sdk_samples/DialogUtils.h"

PIDialog* g_currentDialog = nullptr;

namespace {

// Each dialog window keeps its own PIDialog, so a dialog run from inside another one's
// handlers does not take the outer dialog's messages away from it.
PIDialog* DialogOfWindow(HWND window) {
    return reinterpret_cast<PIDialog*>(GetWindowLongPtrA(window, DWLP_USER));
}

} // namespace

int32_t PIDialog::RunModal(SPPluginRef plugin, const char*, int32_t dialogId) {
    dialogId_ = dialogId;
    plugin_ = plugin;
    HWND parent = GetActiveWindow();
    return int32_t(DialogBoxParamA(GetModuleInstance(plugin),
                                   MAKEINTRESOURCEA(uint16_t(dialogId & 0xFFFF)), parent,
                                   GenericProc, reinterpret_cast<LPARAM>(this)));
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
        SetWindowLongPtrA(window, DWLP_USER, reinterpret_cast<LONG_PTR>(dialog));
        dialog->SetDialogWindow(window);
        dialog->OnInit();
        return TRUE;
    }
    case WM_COMMAND: {
        const int item = LOWORD(wParam);
        const int code = HIWORD(wParam);
        if (dialog != nullptr)
            dialog->OnItem(item);
        if ((item == 1 || item == 2) && code == 0)
            EndDialog(window, item);
        return TRUE;
    }
    case WM_DESTROY:
        if (dialog != nullptr) {
            SetWindowLongPtrA(window, DWLP_USER, 0);
            if (g_currentDialog == dialog)
                g_currentDialog = dialog->outer_;
        } else {
            g_currentDialog = nullptr;
        }
        return FALSE;
    default:
        if (dialog != nullptr)
            dialog->OnMessage(message, wParam, lParam);
        else
            DefWindowProcA(window, message, wParam, lParam);
        return FALSE;
    }
}

extern "C" INT_PTR CALLBACK GenericProc(HWND window, UINT message, WPARAM wParam, LPARAM lParam) {
    PIDialog* dialog =
        message == WM_INITDIALOG ? reinterpret_cast<PIDialog*>(lParam) : DialogOfWindow(window);
    return DialogProcFor(dialog, window, message, wParam, lParam);
}

void PIAboutBox::OnInit() {
    char text[255] = {0};
    LoadStringA(GetModuleInstance(nullptr), UINT(GetDialogId()), text, sizeof text);
    SetDlgItemTextA(GetDialogWindow(), 3, text);
}

void PIAboutBox::OnItem(int32_t item) {
    if (item == 4 || item == 5)
        BrowseItemAddress(GetDialogWindow(), item, 256);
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
