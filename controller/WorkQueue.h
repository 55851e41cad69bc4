// The subclass of Photoshop's main window and its 100 ms timer, which runs the work
// queued for the main thread.
#pragma once

#include <windows.h>

void CALLBACK hostTimerProc(HWND window, UINT message, UINT_PTR timerId, DWORD time);
LRESULT CALLBACK hostWindowProc(HWND window, UINT message, WPARAM wParam, LPARAM lParam);
