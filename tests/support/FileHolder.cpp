#include "tests/support/FileHolder.h"

#include "tests/support/PluginFixture.h"

namespace testsupport {

namespace {

std::wstring uniqueEventName(const wchar_t* role) {
    static LONG counter = 0;
    return L"kavelo_file_holder_" + std::to_wstring(GetCurrentProcessId()) + L"_" +
           std::to_wstring(InterlockedIncrement(&counter)) + L"_" + role;
}

} // namespace

FileHolder::FileHolder(const std::filesystem::path& file, const std::wstring& share) {
    std::wstring readyName = uniqueEventName(L"ready");
    std::wstring releaseName = uniqueEventName(L"release");
    ready_ = CreateEventW(nullptr, TRUE, FALSE, readyName.c_str());
    release_ = CreateEventW(nullptr, TRUE, FALSE, releaseName.c_str());
    std::wstring exe = programFolder() + L"kavelo_file_holder.exe";
    std::wstring commandLine = L"\"" + exe + L"\" \"" + file.wstring() + L"\" " + share + L" " +
                               readyName + L" " + releaseName;
    STARTUPINFOW startup = {};
    startup.cb = sizeof startup;
    PROCESS_INFORMATION info = {};
    if (ready_ == nullptr || release_ == nullptr) {
        whyNotHeld_ = "no events (error " + std::to_string(GetLastError()) + ")";
        return;
    }
    if (!CreateProcessW(exe.c_str(), &commandLine[0], nullptr, nullptr, FALSE, 0, nullptr, nullptr,
                        &startup, &info)) {
        whyNotHeld_ =
            "kavelo_file_holder.exe did not start (error " + std::to_string(GetLastError()) + ")";
        return;
    }
    CloseHandle(info.hThread);
    process_ = info.hProcess;
    // Ready, or ended without opening the file.
    HANDLE waits[] = {ready_, process_};
    DWORD waited = WaitForMultipleObjects(2, waits, FALSE, 10000);
    held_ = waited == WAIT_OBJECT_0;
    DWORD exitCode = 0;
    if (waited == WAIT_OBJECT_0 + 1 && GetExitCodeProcess(process_, &exitCode))
        whyNotHeld_ = "kavelo_file_holder.exe ended with code " + std::to_string(exitCode);
    else if (!held_)
        whyNotHeld_ = "kavelo_file_holder.exe did not open the file within 10 s";
}

FileHolder::~FileHolder() {
    if (release_ != nullptr)
        SetEvent(release_);
    if (process_ != nullptr) {
        if (WaitForSingleObject(process_, 10000) != WAIT_OBJECT_0)
            TerminateProcess(process_, 1);
        CloseHandle(process_);
    }
    if (ready_ != nullptr)
        CloseHandle(ready_);
    if (release_ != nullptr)
        CloseHandle(release_);
}

} // namespace testsupport
