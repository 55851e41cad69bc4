/*
 * Points APPDATA, in both the Win32 environment and the C runtime's copy, at a fresh temporary
 * folder for the object's life. On destruction it restores the earlier value, or removes the
 * variable, and deletes the folder.
 */
#include "tests/support/TempAppData.h"

#include <windows.h>

#include <cstdlib>

namespace testsupport {

void setEnvironment(const std::wstring& name, const std::wstring& value) {
    SetEnvironmentVariableW(name.c_str(), value.c_str());
    // An "NAME=" string passed to _wputenv removes the name from the runtime's copy.
    _wputenv((name + L"=" + value).c_str());
}

void unsetEnvironment(const std::wstring& name) {
    SetEnvironmentVariableW(name.c_str(), nullptr);
    _wputenv((name + L"=").c_str());
}

TempAppData::TempAppData() {
    wchar_t buffer[32768];
    DWORD n = GetEnvironmentVariableW(L"APPDATA", buffer, 32768);
    // A value that did not fit (n of 32768 or more) counts as absent.
    hadPrevious_ = n > 0 && n < 32768;
    if (hadPrevious_)
        previous_ = buffer;
    // Process id plus a counter keeps folders apart, e.g. the second object in process 1234 gets
    // the suffix "1234-2".
    static int counter = 0;
    folder_ = std::filesystem::temp_directory_path() /
              (L"kavelo-test-" + std::to_wstring(GetCurrentProcessId()) + L"-" +
               std::to_wstring(++counter));
    std::filesystem::remove_all(folder_);
    std::filesystem::create_directories(folder_);
    setEnvironment(L"APPDATA", folder_.wstring());
}

TempAppData::~TempAppData() {
    if (hadPrevious_)
        setEnvironment(L"APPDATA", previous_);
    else
        unsetEnvironment(L"APPDATA");
    std::error_code ignored;
    std::filesystem::remove_all(folder_, ignored);
}

} // namespace testsupport
