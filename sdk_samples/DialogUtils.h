// Helpers for modal dialogs: alerts from the string table with caret substitution,
// centring over the parent, item texts as PStrings and numbers with range alerts,
// buttons and item state, and the plain about box.
#pragma once

#include <windows.h>

#include <cstdint>
#include <string>

#include "sdk_samples/PString.h"

// String-table ids the library's texts live under.
constexpr int16_t kAboutStringId = 16000;
constexpr int16_t kIntegerRangeStringId = 16990;
constexpr int16_t kDoubleRangeStringId = 16991;
constexpr int16_t kRequiresHostStringId = 16992;
constexpr int16_t kIncompatibleHostStringId = 16993;
constexpr int16_t kMissingSuiteStringId = 16994;

// Number-reading results.
constexpr int16_t kItemInRange = 0;
constexpr int16_t kItemOutOfRange = 1;
constexpr int16_t kItemNotNumber = 2;

int16_t AlertFromStringResource(HWND owner, int16_t show, int16_t messageId,
                                const unsigned char* s1, const unsigned char* s2);
int16_t AlertFromStringResourceEx(HWND owner, int16_t show, int16_t messageId,
                                  const unsigned char* s1, const unsigned char* s2,
                                  int16_t severity);

void CenterDialog(HWND dialog);

void SelectDialogItemText(HWND dialog, int16_t item);
void GetDialogItemPString(HWND dialog, int16_t item, PString out);
void SetDialogItemPString(HWND dialog, int16_t item, PString text);
int16_t GetDialogItemInteger(HWND dialog, int16_t item, int32_t min, int32_t max, int32_t* value);
void AlertIntegerOutOfRange(HWND dialog, int16_t item, int32_t min, int32_t max, int32_t* value,
                            int16_t show);
void SetDialogItemDouble(HWND dialog, int16_t item, double value, int16_t decimals);
int16_t GetDialogItemDouble(HWND dialog, int16_t item, double min, double max, double* value);
void AlertDoubleOutOfRange(HWND dialog, int16_t item, double min, double max, double* value,
                           int16_t show);

bool ToggleCheckBox(HWND dialog, int16_t item);
int16_t FirstCheckedRadio(HWND dialog, int16_t first, int16_t last);
void ShowDialogItem(HWND dialog, int16_t item, bool show);
void RevealDialogItem(HWND dialog, int16_t item);
void HideDialogItem(HWND dialog, int16_t item);
void EnableDialogItem(HWND dialog, int16_t item);
void DisableDialogItem(HWND dialog, int16_t item);
void SetDialogItemEnabled(HWND dialog, int16_t item, bool enable);
void SetDefaultButton(HWND dialog, int16_t item);

// The host's about record: its first field points to the platform data, whose first
// field is the window the about box belongs to.
struct HostPlatformData {
    intptr_t hwnd;
};
struct HostAboutRecord {
    HostPlatformData* platformData;
};

INT_PTR RunPlainAboutBox(const HostAboutRecord* about);
INT_PTR CALLBACK PlainAboutProc(HWND window, UINT message, WPARAM wParam, LPARAM lParam);

// Hands "http://" + the text of a dialog item to the host's browser (items 4 and 5 of
// the about boxes); the item text is read into a buffer of bufferSize characters and the
// address is cut to addressLimit characters (std::string::npos: kept whole).
void BrowseItemAddress(HWND dialog, int item, int bufferSize, size_t addressLimit);
