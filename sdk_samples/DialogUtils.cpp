/*
 * Holds modal-dialog helpers built on the Win32 dialog calls and the PString helpers. Alert texts
 * come from the module's string table, pass through SubstituteCarets and end in MessageBoxA.
 * Numbers are read from an item as a PString, parsed and compared with a range. On kItemOutOfRange
 * the caller uses the matching Alert...OutOfRange, which writes the bound back, shows the range
 * alert and selects the item. The about box runs through RunPlainAboutBox, PlainAboutProc and
 * PlainAboutMessage.
 */
#include "sdk_samples/DialogUtils.h"

#include <charconv>
#include <cstring>
#include <string>

#include "host_sdk/ModuleInstance.h"
#include "host_sdk/SuiteHolder.h"

namespace {

// Leaves out empty for ids of zero or below and for ids with no text; otherwise appends at most
// 254 characters, since LoadStringA keeps room for its NUL in the 255-byte buffer.
void LoadStringInto(int id, PString out) {
    ClearPString(out);
    if (id <= 0)
        return;
    char text[255] = {0};
    const int n = LoadStringA(GetModuleInstance(nullptr), UINT(id), text, sizeof text);
    if (n > 0)
        AppendPStringBytes(out, text, 0, int16_t(n));
}

void DecimalText(int32_t value, PString out) {
    char text[16];
    // An int32_t needs at most 11 characters ("-2147483648"), so the 16-byte buffer always fits
    // and r.ptr marks the end of the digits; to_chars writes no NUL, so the length is passed
    // explicitly.
    auto r = std::to_chars(text, text + sizeof text, value);
    ClearPString(out);
    AppendPStringBytes(out, text, 0, int16_t(r.ptr - text));
}

// Tells the user the range after the caller found the value outside it.
void ShowRangeAlert(HWND dialog, int16_t item, int16_t show, int16_t messageId,
                    const unsigned char* minText, const unsigned char* maxText) {
    MessageBeep(MB_ICONEXCLAMATION);
    AlertFromStringResourceEx(dialog, show, messageId, minText, maxText, 0);
    SelectDialogItemText(dialog, item);
    SetFocus(GetDlgItem(dialog, item));
}

} // namespace

int16_t AlertFromStringResourceEx(HWND owner, int16_t show, int16_t messageId,
                                  const unsigned char* s1, const unsigned char* s2,
                                  int16_t severity) {
    // A show of 0 returns 0 without loading or showing anything.
    if (show == 0)
        return 0;
    PString text;
    LoadStringInto(messageId, text);
    SubstituteCarets(text, nullptr, s1, s2);
    char message[256];
    PStringToCString(text, message);
    // Severity 1 gives the hand icon; every other value, including the 0 that
    // AlertFromStringResource passes, gives the exclamation icon.
    const UINT icon = severity == 1 ? MB_ICONHAND : MB_ICONEXCLAMATION;
    return int16_t(MessageBoxA(owner, message, nullptr, icon));
}

int16_t AlertFromStringResource(HWND owner, int16_t show, int16_t messageId,
                                const unsigned char* s1, const unsigned char* s2) {
    return AlertFromStringResourceEx(owner, show, messageId, s1, s2, 0);
}

void CenterDialog(HWND dialog) {
    HWND reference = GetParent(dialog);
    if (reference == nullptr)
        reference = GetDesktopWindow();
    RECT client{};
    GetClientRect(reference, &client);
    POINT topLeft{client.left, client.top};
    POINT bottomRight{client.right, client.bottom};
    ClientToScreen(reference, &topLeft);
    ClientToScreen(reference, &bottomRight);

    // c is taken off the left position: the caption-button width, cut by a third (18 becomes 12)
    // when the dialog has no system menu.
    int32_t c = GetSystemMetrics(SM_CXSIZE);
    if ((GetWindowLongA(dialog, GWL_STYLE) & WS_SYSMENU) == 0)
        c = c - c / 3;
    RECT own{};
    GetWindowRect(dialog, &own);
    const int32_t w = own.right - own.left;
    const int32_t h = own.bottom - own.top;

    // Half the spare width goes left, e.g. an 800-wide client and 300-wide dialog give spare 500
    // and x = 250 + left - c; a dialog wider than the client gets spare 0, and one wider than the
    // screen ends at x = 0.
    int32_t spare = (bottomRight.x - topLeft.x) - w;
    if (spare < 0)
        spare = 0;
    int32_t x = spare / 2 + topLeft.x - c;
    const int32_t screenWidth = GetSystemMetrics(SM_CXSCREEN);
    if (x + w > screenWidth) {
        x = screenWidth - w;
        if (x < 0)
            x = 0;
    }
    spare = (bottomRight.y - topLeft.y) - h;
    if (spare < 0)
        spare = 0;
    // A third of the spare height goes above, e.g. 600 - 200 = 400 gives y = 133 + top.
    int32_t y = spare / 3 + topLeft.y;
    const int32_t screenHeight = GetSystemMetrics(SM_CYSCREEN);
    if (y + h > screenHeight) {
        y = screenHeight - h;
        if (y < 0)
            y = 0;
    }
    SetWindowPos(dialog, nullptr, x, y, w, h, SWP_NOZORDER);
}

void SelectDialogItemText(HWND dialog, int16_t item) {
    SendDlgItemMessageA(dialog, item, EM_SETSEL, 0, -1);
    SetFocus(GetDlgItem(dialog, item));
}

// Appends rather than replaces, so every caller clears out first; GetDlgItemTextA stores at most
// 253 characters and returns the count without the NUL.
void GetDialogItemPString(HWND dialog, int16_t item, PString out) {
    char text[254] = {0};
    const UINT n = GetDlgItemTextA(dialog, item, text, sizeof text);
    AppendPStringBytes(out, text, 0, int16_t(n));
}

void SetDialogItemPString(HWND dialog, int16_t item, PString text) {
    // Writes into the caller's PString: a length of 255 is lowered to kPStringMaxKept, and a NUL
    // goes after the last character so text + 1 can be passed as a C string.
    if (text[0] == 255)
        text[0] = kPStringMaxKept;
    text[text[0] + 1] = 0;
    SetDlgItemTextA(dialog, item, reinterpret_cast<const char*>(text + 1));
}

int16_t GetDialogItemInteger(HWND dialog, int16_t item, int32_t min, int32_t max, int32_t* value) {
    PString text;
    ClearPString(text);
    GetDialogItemPString(dialog, item, text);
    int32_t v = 0;
    // A parsed value is stored even when out of range, so AlertIntegerOutOfRange can tell which
    // bound it passed; text that does not parse stores 0.
    if (ParsePStringInteger(text, &v) == kParseNotNumber) {
        *value = 0;
        return kItemNotNumber;
    }
    *value = v;
    return (v < min || v > max) ? kItemOutOfRange : kItemInRange;
}

void AlertIntegerOutOfRange(HWND dialog, int16_t item, int32_t min, int32_t max, int32_t* value,
                            int16_t show) {
    // The value is taken as out of range: below min gives min, anything else max, e.g. min 1, max
    // 100 and 250 give 100.
    const int32_t v = *value < min ? min : max;
    *value = v;
    SetDlgItemInt(dialog, item, UINT(v), TRUE);
    PString minText, maxText;
    DecimalText(min, minText);
    DecimalText(max, maxText);
    ShowRangeAlert(dialog, item, show, kIntegerRangeStringId, minText, maxText);
}

void SetDialogItemDouble(HWND dialog, int16_t item, double value, int16_t decimals) {
    PString text;
    FormatDouble(text, value, decimals);
    SetDialogItemPString(dialog, item, text);
}

int16_t GetDialogItemDouble(HWND dialog, int16_t item, double min, double max, double* value) {
    PString text;
    ClearPString(text);
    GetDialogItemPString(dialog, item, text);
    double v = 0;
    if (ParsePStringDouble(text, &v) == kParseNotNumber) {
        *value = 0;
        return kItemNotNumber;
    }
    *value = v;
    return (min > v || v > max) ? kItemOutOfRange : kItemInRange;
}

void AlertDoubleOutOfRange(HWND dialog, int16_t item, double min, double max, double* value,
                           int16_t show) {
    PString text, fraction;
    ClearPString(text);
    ClearPString(fraction);
    GetDialogItemPString(dialog, item, text);
    SplitAtDecimalMark(text, fraction);
    // The count of characters after the decimal mark in what the user typed sets the decimals of
    // the corrected value and both bounds, e.g. "7.25" gives 2.
    const auto decimals = int16_t(fraction[0]);
    const double v = min > *value ? min : max;
    *value = v;
    SetDialogItemDouble(dialog, item, v, decimals);
    PString minText, maxText;
    FormatDouble(minText, min, decimals);
    FormatDouble(maxText, max, decimals);
    ShowRangeAlert(dialog, item, show, kDoubleRangeStringId, minText, maxText);
}

bool ToggleCheckBox(HWND dialog, int16_t item) {
    // checked is the new state: true when IsDlgButtonChecked returned 0; it is also returned.
    const bool checked = IsDlgButtonChecked(dialog, item) == 0;
    CheckDlgButton(dialog, item, checked ? BST_CHECKED : BST_UNCHECKED);
    return checked;
}

int16_t FirstCheckedRadio(HWND dialog, int16_t first, int16_t last) {
    // The int32_t counter lets a last of 32767 end the loop instead of wrapping; the lowest
    // checked id wins, and 0 means none is checked.
    for (int32_t id = first; id <= last; id++)
        if (IsDlgButtonChecked(dialog, id) != 0)
            return int16_t(id);
    return 0;
}

void ShowDialogItem(HWND dialog, int16_t item, bool show) {
    ShowWindow(GetDlgItem(dialog, item), show ? SW_SHOW : SW_HIDE);
}
void RevealDialogItem(HWND dialog, int16_t item) {
    ShowDialogItem(dialog, item, true);
}
void HideDialogItem(HWND dialog, int16_t item) {
    ShowDialogItem(dialog, item, false);
}

void SetDialogItemEnabled(HWND dialog, int16_t item, bool enable) {
    EnableWindow(GetDlgItem(dialog, item), enable ? TRUE : FALSE);
}
void EnableDialogItem(HWND dialog, int16_t item) {
    SetDialogItemEnabled(dialog, item, true);
}
void DisableDialogItem(HWND dialog, int16_t item) {
    SetDialogItemEnabled(dialog, item, false);
}

void SetDefaultButton(HWND dialog, int16_t item) {
    SendDlgItemMessageA(dialog, item, BM_SETSTYLE, BS_DEFPUSHBUTTON, TRUE);
    SetFocus(GetDlgItem(dialog, item));
}

void BrowseItemAddress(HWND dialog, int item, int bufferSize, size_t addressLimit) {
    char text[256] = {0};
    GetDlgItemTextA(dialog, item, text, bufferSize < 256 ? bufferSize : 256);
    std::string address = std::string("http://") + text;
    if (address.size() > addressLimit)
        address.resize(addressLimit);
    sPSGetFileList->BrowseUrl(address.c_str());
}

INT_PTR RunPlainAboutBox(const HostAboutRecord* about) {
    HWND parent = nullptr;
    // A null record or platform data leaves the box without an owner; the template is found under
    // kAboutStringId, the id of its text too.
    if (about != nullptr && about->platformData != nullptr)
        parent = reinterpret_cast<HWND>(about->platformData->hwnd);
    return DialogBoxParamA(GetModuleInstance(nullptr), MAKEINTRESOURCEA(kAboutStringId), parent,
                           PlainAboutProc, 0);
}

namespace {

INT_PTR PlainAboutMessage(HWND window, UINT message, WPARAM wParam) {
    switch (message) {
    case WM_INITDIALOG: {
        // Returning TRUE lets the dialog manager set the default focus.
        CenterDialog(window);
        char text[255] = {0};
        LoadStringA(GetModuleInstance(nullptr), kAboutStringId, text, sizeof text);
        SetDlgItemTextA(window, 3, text);
        return TRUE;
    }
    case WM_CHAR: {
        const auto c = static_cast<unsigned char>(wParam & 0xFF);
        // Escape (27) and Return (13) close the box; every character is reported as handled.
        if (c == 27 || c == 13)
            EndDialog(window, 0);
        return TRUE;
    }
    case WM_LBUTTONDOWN:
        EndDialog(window, 0);
        return TRUE;
    case WM_COMMAND: {
        const int item = LOWORD(wParam);
        // Items 1 and 2 are IDOK and IDCANCEL; items 4 and 5 open their text as an address with
        // 255 for both limits.
        if (item == 1 || item == 2) {
            EndDialog(window, 0);
            return TRUE;
        }
        if (item == 4 || item == 5) {
            BrowseItemAddress(window, item, 255, 255);
            return TRUE;
        }
        // FALSE leaves other commands and messages to the default dialog processing.
        return FALSE;
    }
    default:
        return FALSE;
    }
}

} // namespace

INT_PTR CALLBACK PlainAboutProc(HWND window, UINT message, WPARAM wParam, LPARAM) {
    // Nothing may cross the window procedure into Windows' code: a failed item (a refused
    // suite, no memory) does nothing and the box stays usable.
    try {
        return PlainAboutMessage(window, message, wParam);
    } catch (...) {
        return TRUE;
    }
}
