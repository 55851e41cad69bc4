/*
 * Thin wrappers send standard Win32 control messages, in their ANSI form, to a stored window
 * handle. Text is read by asking for its length first and then filling a buffer one byte longer.
 * The radio group acts on a range of button ids in one dialog, and a group that reports Unset
 * ignores calls.
 */
#include "sdk_samples/DialogItems.h"

#include <vector>

namespace {

// Reads n characters through a zero-filled buffer of n + 1.
template <class Fill> std::string ReadText(LRESULT n, Fill fill) {
    // The extra byte holds the terminator the control writes; the string takes exactly n
    // characters.
    std::vector<char> buffer(size_t(n) + 1, 0);
    fill(buffer.data());
    return std::string(buffer.data(), size_t(n));
}

} // namespace

LRESULT DialogItem::SetText(std::string text) {
    return SendMessageA(window_, WM_SETTEXT, 0, reinterpret_cast<LPARAM>(text.c_str()));
}

// out is left unchanged when the control reports no text.
void DialogItem::GetText(std::string& out) {
    const LRESULT n = SendMessageA(window_, WM_GETTEXTLENGTH, 0, 0);
    if (n <= 0)
        return;
    out = ReadText(n, [&](char* b) {
        SendMessageA(window_, WM_GETTEXT, WPARAM(n + 1), reinterpret_cast<LPARAM>(b));
    });
}

LRESULT DialogComboBox::Clear() {
    return SendMessageA(window_, CB_RESETCONTENT, 0, 0);
}
LRESULT DialogComboBox::AddString(std::string text) {
    return SendMessageA(window_, CB_ADDSTRING, 0, reinterpret_cast<LPARAM>(text.c_str()));
}
LRESULT DialogComboBox::SetSelection(int16_t index) {
    return SendMessageA(window_, CB_SETCURSEL, WPARAM(intptr_t(index)), 0);
}
// With no selection, CB_GETCURSEL gives CB_ERR and out is left unchanged.
void DialogComboBox::GetSelectedText(std::string& out) {
    const LRESULT index = SendMessageA(window_, CB_GETCURSEL, 0, 0);
    if (index == CB_ERR)
        return;
    const LRESULT n = SendMessageA(window_, CB_GETLBTEXTLEN, WPARAM(index), 0);
    if (n == CB_ERR)
        return;
    out = ReadText(n, [&](char* b) {
        SendMessageA(window_, CB_GETLBTEXT, WPARAM(index), reinterpret_cast<LPARAM>(b));
    });
}

LRESULT DialogListBox::Clear() {
    return SendMessageA(window_, LB_RESETCONTENT, 0, 0);
}
LRESULT DialogListBox::AddString(std::string text) {
    return SendMessageA(window_, LB_ADDSTRING, 0, reinterpret_cast<LPARAM>(text.c_str()));
}
LRESULT DialogListBox::SetSelection(int32_t index) {
    return SendMessageA(window_, LB_SETCURSEL, WPARAM(intptr_t(index)), 0);
}
// With no selection, the index is LB_ERR, so LB_GETTEXTLEN also returns LB_ERR (negative), and the
// n <= 0 test leaves out unchanged, as for an empty item.
void DialogListBox::GetSelectedText(std::string& out) {
    const LRESULT index = SendMessageA(window_, LB_GETCURSEL, 0, 0);
    const LRESULT n = SendMessageA(window_, LB_GETTEXTLEN, WPARAM(index), 0);
    if (n <= 0)
        return;
    out = ReadText(n, [&](char* b) {
        SendMessageA(window_, LB_GETTEXT, WPARAM(index), reinterpret_cast<LPARAM>(b));
    });
}
LRESULT DialogListBox::GetSelection() {
    return SendMessageA(window_, LB_GETCURSEL, 0, 0);
}
LRESULT DialogListBox::GetItemData(int32_t index) {
    return SendMessageA(window_, LB_GETITEMDATA, WPARAM(intptr_t(index)), 0);
}
LRESULT DialogListBox::SetItemData(int32_t index, int32_t data) {
    return SendMessageA(window_, LB_SETITEMDATA, WPARAM(intptr_t(index)), LPARAM(intptr_t(data)));
}

LRESULT DialogCheckBox::SetChecked(bool checked) {
    return SendMessageA(window_, BM_SETCHECK, checked ? 1 : 0, 0);
}
bool DialogCheckBox::IsChecked() {
    return SendMessageA(window_, BM_GETCHECK, 0, 0) == BST_CHECKED;
}

// Ids outside first_ to last_ are ignored; CheckRadioButton checks id and clears the other buttons
// in the range.
void DialogRadioGroup::Check(int32_t id) {
    if (Unset() || id < first_ || id > last_)
        return;
    CheckRadioButton(dialog_, first_, last_, id);
}

// Scans upward and returns the first button not unchecked, so an indeterminate state counts as
// checked; returns -1 when none is found or the group is unset.
int32_t DialogRadioGroup::GetChecked() {
    if (Unset())
        return -1;
    // Counted in 64 bits: a last id of INT32_MAX must end the scan, not wrap it.
    for (int64_t id = first_; id <= last_; id++)
        if (IsDlgButtonChecked(dialog_, int(id)) != BST_UNCHECKED)
            return int32_t(id);
    return -1;
}
