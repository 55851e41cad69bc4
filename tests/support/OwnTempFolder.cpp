/*
 * Points TMP and TEMP at a folder named after the process id, which is made empty at construction.
 * remove, which the destructor also calls, restores both variables and deletes the folder. The
 * work runs once; a second call returns an empty string.
 */
#include "tests/support/OwnTempFolder.h"

#include <windows.h>

#include <system_error>

#include "tests/support/TempAppData.h"

namespace fs = std::filesystem;

namespace testsupport {

namespace {

std::wstring environment(const wchar_t* name) {
    // 32768 wide characters is the largest value a variable can hold. A missing variable returns
    // 0, and a return of 32768 or more means the buffer was too small; both are taken as empty.
    wchar_t buffer[32768] = {0};
    DWORD length = GetEnvironmentVariableW(name, buffer, 32768);
    return std::wstring(buffer, length < 32768 ? length : 0);
}

void restore(const wchar_t* name, const std::wstring& value) {
    // An empty saved value also stands for a variable that was not set, so it removes the variable
    // instead of setting it empty.
    if (value.empty())
        unsetEnvironment(name);
    else
        setEnvironment(name, value);
}

} // namespace

OwnTempFolder::OwnTempFolder()
    : previousTmp_(environment(L"TMP")), previousTemp_(environment(L"TEMP")) {
    folder_ =
        fs::temp_directory_path() / (L"kavelo-tests-" + std::to_wstring(GetCurrentProcessId()));
    std::error_code ignored;
    fs::remove_all(folder_, ignored); // a folder of an earlier process with the same id
    fs::create_directories(folder_);
    setEnvironment(L"TMP", folder_.wstring());
    setEnvironment(L"TEMP", folder_.wstring());
}

OwnTempFolder::~OwnTempFolder() {
    remove();
}

std::string OwnTempFolder::remove() {
    if (removed_)
        return std::string();
    // Set before the work, so a failed removal is not tried again by the destructor.
    removed_ = true;
    restore(L"TMP", previousTmp_);
    restore(L"TEMP", previousTemp_);
    std::error_code error;
    fs::remove_all(folder_, error);
    if (!error)
        return std::string();
    // What is left tells which program still holds it.
    std::string left;
    std::error_code listing;
    int shown = 0;
    // Lists at most 10 leftover entries, relative to the folder, and stops at the first iteration
    // error.
    for (fs::recursive_directory_iterator it(folder_, listing), end;
         !listing && it != end && shown < 10; it.increment(listing), ++shown)
        left += " " + it->path().lexically_relative(folder_).u8string();
    return "cannot remove " + folder_.u8string() + ": " + error.message() +
           (left.empty() ? std::string() : " (left:" + left + ")");
}

} // namespace testsupport
