/*
 * Builds kernel object names unique to this process and call, and starts a child program with
 * optional redirected standard handles, turning a failed start into a readable reason.
 */
#include "tests/support/ChildProgram.h"

#include <filesystem>

namespace testsupport {

std::wstring uniqueObjectName(const std::wstring& prefix, const wchar_t* role) {
    // One counter is shared by every caller in the process, and InterlockedIncrement gives two
    // threads different numbers; the process id keeps names from other test processes apart.
    static LONG counter = 0;
    return prefix + L"_" + std::to_wstring(GetCurrentProcessId()) + L"_" +
           std::to_wstring(InterlockedIncrement(&counter)) + L"_" + role;
}

HANDLE startChild(const ChildStart& start, std::string* error) {
    // Quoting the path keeps a path with spaces as one argument. CreateProcessW may write into the
    // command line, so it gets this writable string.
    std::wstring commandLine = L"\"" + start.exe + L"\"";
    if (!start.arguments.empty())
        commandLine += L" " + start.arguments;
    const bool inherits = start.input != nullptr || start.output != nullptr;
    STARTUPINFOW startup = {};
    startup.cb = sizeof startup;
    if (inherits) {
        startup.dwFlags = STARTF_USESTDHANDLES;
        startup.hStdInput = start.input;
        startup.hStdOutput = start.output;
        // Standard error goes to the same handle as standard output.
        startup.hStdError = start.output;
    }
    PROCESS_INFORMATION info = {};
    if (!CreateProcessW(start.exe.c_str(), &commandLine[0], nullptr, nullptr, inherits, 0, nullptr,
                        start.folder.empty() ? nullptr : start.folder.c_str(), &startup, &info)) {
        if (error != nullptr)
            *error = std::filesystem::path(start.exe).filename().u8string() +
                     " did not start (error " + std::to_string(GetLastError()) + ")";
        return nullptr;
    }
    // Only the process handle goes back, and the caller must close it.
    CloseHandle(info.hThread);
    return info.hProcess;
}

} // namespace testsupport
