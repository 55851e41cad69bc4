// A small GUI program for the launch tests. By default it shows one window of class
// "KaveloTestWindow" and pumps messages until the window is closed. With "--busy" it shows
// the window but never reads a message (never becomes idle); with "--no-window" it reads
// its (empty) queue once and shows nothing. Every mode ends by itself after a minute.
#include <windows.h>

#include <cstring>

namespace {

constexpr UINT kLifetimeMs = 60000;

LRESULT CALLBACK windowProc(HWND window, UINT message, WPARAM wParam, LPARAM lParam) {
    if (message == WM_DESTROY || message == WM_TIMER) {
        PostQuitMessage(0);
        return 0;
    }
    return DefWindowProcW(window, message, wParam, lParam);
}

HWND createTestWindow(HINSTANCE instance) {
    WNDCLASSW windowClass = {};
    windowClass.lpfnWndProc = windowProc;
    windowClass.hInstance = instance;
    windowClass.lpszClassName = L"KaveloTestWindow";
    RegisterClassW(&windowClass);
    HWND window =
        CreateWindowExW(0, L"KaveloTestWindow", L"kavelo test window", WS_OVERLAPPEDWINDOW, 10, 10,
                        200, 100, nullptr, nullptr, instance, nullptr);
    ShowWindow(window, SW_SHOWNORMAL);
    return window;
}

} // namespace

int WINAPI WinMain(HINSTANCE instance, HINSTANCE, LPSTR commandLine, int) {
    if (std::strstr(commandLine, "--no-window") != nullptr) {
        MSG message;
        PeekMessageW(&message, nullptr, 0, 0, PM_NOREMOVE);
        Sleep(kLifetimeMs);
        return 0;
    }
    HWND window = createTestWindow(instance);
    if (std::strstr(commandLine, "--busy") != nullptr) {
        Sleep(kLifetimeMs);
        return 0;
    }
    SetTimer(window, 1, kLifetimeMs, nullptr);
    MSG message;
    while (GetMessageW(&message, nullptr, 0, 0) > 0) {
        TranslateMessage(&message);
        DispatchMessageW(&message);
    }
    return 0;
}
