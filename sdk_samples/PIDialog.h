// Modal dialogs as objects: PIDialog receives its dialog's initialisation, item commands
// and other messages through virtual operations; GenericProc (exported by name) is the
// dialog procedure of every PIDialog. PIAboutBox is the about box built on it.
#pragma once

#include <windows.h>

#include <cstdint>

#include "host_api/HostTypes.h"

class PIDialog {
  public:
    PIDialog() = default;
    // Leaves nothing pointing at this object, also when its dialog did not end normally.
    virtual ~PIDialog();
    virtual void OnInit() {}
    virtual void OnItem(int32_t item) {}
    virtual void OnMessage(uint32_t message, WPARAM wParam, LPARAM lParam) {}
    // Runs the dialog whose resource the id's low 16 bits name; the title is not used
    // (the caption comes from the resource). Returns EndDialog's value, or -1.
    virtual int32_t RunModal(SPPluginRef plugin, const char* title, int32_t dialogId);

    HWND GetItem(int32_t item) const { return GetDlgItem(window_, item); }
    HWND GetDialogWindow() const { return window_; }
    int32_t GetDialogId() const { return dialogId_; }
    void SetDialogWindow(HWND window) { window_ = window; }

  private:
    friend INT_PTR CALLBACK DialogProcFor(PIDialog*, HWND, UINT, WPARAM, LPARAM);
    void Forget();
    int32_t dialogId_ = 0;
    HWND window_ = nullptr;
    SPPluginRef plugin_ = nullptr;
    PIDialog* outer_ = nullptr; // the dialog that was current when this one started
};

class PIAboutBox : public PIDialog {
  public:
    ~PIAboutBox() override = default;
    void OnInit() override;
    void OnItem(int32_t item) override;
    void OnMessage(uint32_t message, WPARAM wParam, LPARAM lParam) override;
};

// The dialog GenericProc serves; null when none runs.
extern PIDialog* g_currentDialog;

extern "C" INT_PTR CALLBACK GenericProc(HWND window, UINT message, WPARAM wParam, LPARAM lParam);

void RunGenericAboutBox(SPPluginRef plugin, int32_t dialogId);
HWND GetDialogItemWindow(HWND dialog, int16_t item);
