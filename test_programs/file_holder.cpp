// Holds a file open for a test, as another program (the companion) would while it reads
// it. Usage: kavelo_file_holder <path> <share> <ready event> <release event>
// <share> is "rw" (read and write sharing), "r" (read sharing) or "none". The program
// opens the file for reading with that sharing, signals the ready event and keeps the
// file open until the release event is signalled, or for a minute at most. Exit code 0
// when it held the file, 2 for bad arguments, 3 when the file did not open.
#include <windows.h>

#include <cwchar>

int wmain(int argc, wchar_t** argv) {
    constexpr DWORD kLifetimeMs = 60000;
    if (argc != 5)
        return 2;
    DWORD share = 0;
    if (std::wcscmp(argv[2], L"rw") == 0)
        share = FILE_SHARE_READ | FILE_SHARE_WRITE;
    else if (std::wcscmp(argv[2], L"r") == 0)
        share = FILE_SHARE_READ;
    else if (std::wcscmp(argv[2], L"none") != 0)
        return 2;
    HANDLE ready = OpenEventW(EVENT_MODIFY_STATE, FALSE, argv[3]);
    HANDLE release = OpenEventW(SYNCHRONIZE, FALSE, argv[4]);
    if (ready == nullptr || release == nullptr)
        return 2;
    HANDLE file = CreateFileW(argv[1], GENERIC_READ, share, nullptr, OPEN_EXISTING,
                              FILE_ATTRIBUTE_NORMAL, nullptr);
    if (file == INVALID_HANDLE_VALUE)
        return 3;
    SetEvent(ready);
    WaitForSingleObject(release, kLifetimeMs);
    CloseHandle(file);
    return 0;
}
