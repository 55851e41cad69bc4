/*
 * Gives tests an empty temporary folder of their own and points APPDATA at it while a
 * ScopedAppData lives. At the end it restores the old value, or removes the variable when there
 * was none. setEnvironment writes both the Win32 environment and the C runtime's copy.
 */
#include "tests/support/ScopedAppData.h"

#include <windows.h>

#include <atomic>
#include <cstdlib>
#include <vector>

namespace testsupport {

std::filesystem::path makeTempFolder(const std::wstring& suffix) {
    // The process id and a per-process counter keep names apart. For example, the third call in
    // process 412 with suffix L"_x" gives kavelo_test_412_2_x.
    static std::atomic<unsigned> counter{0};
    std::filesystem::path folder = std::filesystem::temp_directory_path() /
                                   (L"kavelo_test_" + std::to_wstring(GetCurrentProcessId()) +
                                    L"_" + std::to_wstring(counter.fetch_add(1)) + suffix);
    // Clears a folder left by an earlier process with the same id; without an error_code,
    // remove_all throws if it fails.
    std::filesystem::remove_all(folder);
    std::filesystem::create_directories(folder);
    return folder;
}

void setEnvironment(const wchar_t* name, const wchar_t* value) {
    SetEnvironmentVariableW(name, value);
    // A null value becomes "NAME=", which _wputenv takes as removal.
    std::wstring assignment = std::wstring(name) + L"=" + (value != nullptr ? value : L"");
    _wputenv(assignment.c_str());
}

ScopedAppData::ScopedAppData(const std::wstring& sub) : root_(makeTempFolder()) {
    appData_ = sub.empty() ? root_ : root_ / sub;
    // Called with no buffer, it returns the size including the terminating null, or 0 when the
    // variable is not set.
    DWORD size = GetEnvironmentVariableW(L"APPDATA", nullptr, 0);
    if (size > 0) {
        std::vector<wchar_t> buffer(size);
        GetEnvironmentVariableW(L"APPDATA", buffer.data(), size);
        hadOld_ = true;
        old_ = buffer.data();
    }
    setEnvironment(L"APPDATA", appData_.wstring().c_str());
}

ScopedAppData::~ScopedAppData() {
    // Removing root_ also removes appData_, which lies within it.
    setEnvironment(L"APPDATA", hadOld_ ? old_.c_str() : nullptr);
    std::error_code ignored;
    std::filesystem::remove_all(root_, ignored);
}

std::filesystem::path ScopedAppData::configFile() const {
    return appData_ / L"Kavelo" / L"Usr" / L"plugin_config.json";
}

void ScopedAppData::unset() {
    setEnvironment(L"APPDATA", nullptr);
}

} // namespace testsupport
