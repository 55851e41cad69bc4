// Small wrappers over dialog item windows: texts, combo and list boxes, check boxes and
// groups of radio buttons.
#pragma once

#include <windows.h>

#include <cstdint>
#include <string>

class DialogItem {
  public:
    DialogItem() = default;
    explicit DialogItem(HWND window) : window_(window) {}
    ~DialogItem() {}
    LRESULT SetText(std::string text);
    void GetText(std::string& out);
    HWND window() const { return window_; }

  protected:
    HWND window_ = nullptr;
};

class DialogComboBox : public DialogItem {
  public:
    using DialogItem::DialogItem;
    LRESULT Clear();
    LRESULT AddString(std::string text);
    LRESULT SetSelection(int16_t index);
    void GetSelectedText(std::string& out);
};

class DialogListBox : public DialogItem {
  public:
    using DialogItem::DialogItem;
    LRESULT Clear();
    LRESULT AddString(std::string text);
    LRESULT SetSelection(int32_t index);
    void GetSelectedText(std::string& out);
    LRESULT GetSelection();
    LRESULT GetItemData(int32_t index);
    LRESULT SetItemData(int32_t index, int32_t data);
};

class DialogCheckBox : public DialogItem {
  public:
    using DialogItem::DialogItem;
    LRESULT SetChecked(bool checked);
    bool IsChecked();
};

// Radio buttons first..last of one dialog. An id of -1 or no dialog window leaves the
// group unset; the owner assigns the window once the dialog exists.
class DialogRadioGroup {
  public:
    DialogRadioGroup(int32_t first, int32_t last) : first_(first), last_(last) {}
    void SetDialogWindow(HWND dialog) { dialog_ = dialog; }
    void Check(int32_t id);
    int32_t GetChecked();

  private:
    bool Unset() const { return first_ == -1 || last_ == -1 || dialog_ == nullptr; }
    int32_t first_;
    int32_t last_;
    HWND dialog_ = nullptr;
};
