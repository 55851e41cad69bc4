/*
 * Starts kavelo_file_holder.exe with the file, the sharing mode and the names of two named events,
 * then waits until the child signals that the file is open. On destruction, the other event tells
 * the child to close the file and end.
 */
#include "tests/support/FileHolder.h"

#include "tests/support/ChildProgram.h"
#include "tests/support/PluginFixture.h"

namespace testsupport {

FileHolder::FileHolder(const std::filesystem::path& file, const std::wstring& share) {
    std::wstring readyName = uniqueObjectName(L"kavelo_file_holder", L"ready");
    std::wstring releaseName = uniqueObjectName(L"kavelo_file_holder", L"release");
    // Both events are manual-reset and start unsignaled, so a signal stays set for any later wait.
    ready_ = CreateEventW(nullptr, TRUE, FALSE, readyName.c_str());
    release_ = CreateEventW(nullptr, TRUE, FALSE, releaseName.c_str());
    if (ready_ == nullptr || release_ == nullptr) {
        whyNotHeld_ = "no events (error " + std::to_string(GetLastError()) + ")";
        return;
    }
    ChildStart start;
    start.exe = programFolder() + L"kavelo_file_holder.exe";
    start.arguments =
        L"\"" + file.wstring() + L"\" " + share + L" " + readyName + L" " + releaseName;
    process_ = startChild(start, &whyNotHeld_);
    if (process_ == nullptr)
        return;
    // Ready, or ended without opening the file.
    HANDLE waits[] = {ready_, process_};
    // Returns at the first of three outcomes: the ready event (index 0), the child ending (index
    // 1), or 10 s passing. Only the first counts as held.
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
        // Gives the child 10 s to close the file after release is set, then ends it with code 1 so
        // a test cannot hang here.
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
