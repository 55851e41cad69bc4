// Keeps Wine's desktop process (explorer.exe /desktop) running for as long as the Wine
// server is up. Wine ends the desktop once no program uses it, and the next program that
// makes a window starts it again as its own child, handing it its standard output: a test
// that sends a program's output to a file in its temporary folder could then not remove
// that folder. The scripts start this program first, its output in a file of the build,
// and wait for the line that says it holds the desktop.
#include <windows.h>

int WINAPI WinMain(HINSTANCE, HINSTANCE, LPSTR, int) {
    // A window of this thread ties the program to the desktop; it is never shown.
    HWND window = CreateWindowExW(0, L"STATIC", L"kavelo desktop keeper", WS_POPUP, 0, 0, 1, 1,
                                  nullptr, nullptr, GetModuleHandleW(nullptr), nullptr);
    if (window == nullptr)
        return 1;
    DWORD written = 0;
    WriteFile(GetStdHandle(STD_OUTPUT_HANDLE), "desktop kept\n", 13, &written, nullptr);
    MSG message;
    while (GetMessageW(&message, nullptr, 0, 0) > 0)
        DispatchMessageW(&message);
    return 0;
}
