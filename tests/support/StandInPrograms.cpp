/*
 * Copies two helper programs into test folders, each with a "key=value" settings file beside it,
 * and reads back the ".received" record kept next to each executable. StartedProgram owns a
 * launched process and terminates it when destroyed. The name-based helpers walk a Toolhelp
 * process snapshot to find, count or end processes the test holds no handle to. waitUntil pumps
 * messages through the simulator's singleton. MessageBoxAnswerer polls from a thread of its own
 * for a "#32770" window of this process and posts a button click to it. A test prepares a folder,
 * copies a program into it, starts it, then reads what it recorded.
 */
#include "tests/support/StandInPrograms.h"

#include <tlhelp32.h>

#include <algorithm>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <sstream>

#include "host_simulator/HostSimulator.h"
#include "tests/support/ChildProgram.h"
#include "tests/support/PluginFixture.h"

namespace fs = std::filesystem;

namespace testsupport {

namespace {

void writeSettings(const std::wstring& exePath, const StandInSettings& settings) {
    // Truncating drops settings left by an earlier run in the same folder. Binary mode keeps each
    // line ending a bare "\n". The map is written in key order.
    std::ofstream file(fs::path(exePath + L".cfg"), std::ios::binary | std::ios::trunc);
    for (const auto& entry : settings)
        file << entry.first << "=" << entry.second << "\n";
}

} // namespace

std::wstring standInCompanionExe() {
    return programFolder() + L"standin_companion\\Kavelo.exe";
}

std::wstring standInToolExe() {
    return programFolder() + L"kvstandin_tool.exe";
}

std::wstring freshTempFolder(const std::wstring& name) {
    wchar_t temp[MAX_PATH] = {0};
    GetTempPathW(MAX_PATH, temp);
    fs::path folder = fs::path(temp) / L"kavelo_tests" / name;
    std::error_code ignored;
    // Errors are ignored so an absent folder is no failure; create_directories has no error code
    // and throws when the folder cannot be made.
    fs::remove_all(folder, ignored);
    fs::create_directories(folder);
    return folder.wstring();
}

std::wstring wineShareFolder(const std::wstring& server, const std::wstring& share) {
    std::wstring prefix(32768, L'\0');
    // 32768 wide characters is the largest environment value. A result of 0 means the variable is
    // unset, and a result at or above the size means it did not fit; both give "".
    DWORD length = GetEnvironmentVariableW(L"WINEPREFIX", &prefix[0], DWORD(prefix.size()));
    if (length == 0 || length >= prefix.size())
        return std::wstring();
    prefix.resize(length);
    // The prefix is a Unix path reached through drive Z:, e.g. "/tmp/pfx" becomes
    // "Z:\tmp\pfx\dosdevices".
    std::replace(prefix.begin(), prefix.end(), L'/', L'\\');
    std::wstring devices = L"Z:" + prefix + L"\\dosdevices";
    return fs::is_directory(devices) ? devices + L"\\unc\\" + server + L"\\" + share
                                     : std::wstring();
}

std::wstring prepareTool(const std::wstring& folder, const std::wstring& exeName,
                         const StandInSettings& settings) {
    fs::path target = fs::path(folder) / exeName;
    // Overwriting lets a rerun replace the copy from the last run; the old ".received" is removed
    // so readReceived sees only this run's record.
    fs::copy_file(standInToolExe(), target, fs::copy_options::overwrite_existing);
    std::error_code ignored;
    fs::remove(target.wstring() + L".received", ignored);
    writeSettings(target.wstring(), settings);
    return target.wstring();
}

std::wstring prepareCompanion(const std::wstring& folder, const StandInSettings& settings) {
    fs::path source = fs::path(standInCompanionExe()).parent_path();
    // The whole folder of the companion executable is copied, so the files beside it come along.
    fs::copy(source, folder, fs::copy_options::recursive | fs::copy_options::overwrite_existing);
    fs::path exe = fs::path(folder) / L"Kavelo.exe";
    std::error_code ignored;
    fs::remove(exe.wstring() + L".received", ignored);
    writeSettings(exe.wstring(), settings);
    return exe.wstring();
}

// The record is read as lines: "open" sets opened, and "text N" is followed by exactly N raw bytes
// and one separator byte, e.g. "text 5\nhello\n" adds "hello". Other lines are skipped, and a
// missing file gives an empty result.
Received readReceived(const std::wstring& exePath) {
    Received received;
    std::ifstream file(fs::path(exePath + L".received"), std::ios::binary);
    std::string line;
    while (std::getline(file, line)) {
        if (line == "open") {
            received.opened = true;
        } else if (line.compare(0, 5, "text ") == 0) {
            size_t length = std::stoul(line.substr(5));
            std::string text(length, '\0');
            // A short read means the record ends mid-text; what was read so far is returned.
            if (!file.read(&text[0], std::streamsize(length)))
                break; // still being written
            received.texts.push_back(text);
            file.ignore(1);
        }
    }
    return received;
}

StartedProgram::StartedProgram(const std::wstring& exePath) {
    ChildStart start;
    start.exe = exePath;
    process_ = startChild(start, nullptr);
    // When the start fails, process_ stays null and pid_ 0, so running() is false and the
    // destructor does nothing.
    if (process_ == nullptr)
        return;
    pid_ = GetProcessId(process_);
    // Gives the program up to 10 s to reach an idle message loop before the test talks to it.
    WaitForInputIdle(process_, 10000);
}

StartedProgram::~StartedProgram() {
    if (process_ == nullptr)
        return;
    TerminateProcess(process_, 0);
    // Waits up to 5 s for the exit, so in most cases the process is gone before the destructor
    // returns.
    WaitForSingleObject(process_, 5000);
    CloseHandle(process_);
}

bool StartedProgram::running() const {
    // A zero-time wait that times out means the process handle is not yet signalled, i.e. the
    // process still runs.
    return process_ != nullptr && WaitForSingleObject(process_, 0) == WAIT_TIMEOUT;
}

namespace {

// The running processes named `exeName`, as a snapshot lists them, until `visit` says stop.
template <class Visit> void visitProcessesNamed(const std::wstring& exeName, Visit visit) {
    // One snapshot per call: a process started after it is not visited. The visitor returns false
    // to stop the walk, and names match case-insensitively.
    HANDLE snapshot = CreateToolhelp32Snapshot(TH32CS_SNAPPROCESS, 0);
    if (snapshot == INVALID_HANDLE_VALUE)
        return;
    PROCESSENTRY32W entry = {};
    entry.dwSize = sizeof entry;
    for (BOOL more = Process32FirstW(snapshot, &entry); more;
         more = Process32NextW(snapshot, &entry))
        if (_wcsicmp(entry.szExeFile, exeName.c_str()) == 0 && !visit(entry))
            break;
    CloseHandle(snapshot);
}

} // namespace

DWORD findProcessNamed(const std::wstring& exeName) {
    DWORD found = 0;
    visitProcessesNamed(exeName, [&](const PROCESSENTRY32W& entry) {
        // Stops at the first match; 0 when none is listed.
        found = entry.th32ProcessID;
        return false;
    });
    return found;
}

size_t countChildrenNamed(const std::wstring& exeName) {
    size_t count = 0;
    visitProcessesNamed(exeName, [&](const PROCESSENTRY32W& entry) {
        // Only processes whose recorded parent id is this process count.
        count += entry.th32ParentProcessID == GetCurrentProcessId() ? 1 : 0;
        return true;
    });
    return count;
}

void endProcessesNamed(const std::wstring& exeName) {
    // Ends one process per round and takes a new snapshot each time, at most 20 rounds; it stops
    // early when a found process cannot be opened.
    for (int round = 0; round < 20; ++round) {
        DWORD pid = findProcessNamed(exeName);
        if (pid == 0)
            return;
        HANDLE process = OpenProcess(PROCESS_TERMINATE | SYNCHRONIZE, FALSE, pid);
        if (process == nullptr)
            return;
        TerminateProcess(process, 0);
        WaitForSingleObject(process, 5000);
        CloseHandle(process);
    }
}

bool waitUntil(const std::function<bool()>& done, DWORD timeoutMs) {
    return hostsim::Simulator::instance().pumpUntil(done, timeoutMs);
}

MessageBoxAnswerer::MessageBoxAnswerer(int buttonId, DWORD timeoutMs)
    : buttonId_(buttonId), timeoutMs_(timeoutMs) {
    // The thread starts polling at once, so it may catch the box whenever the test shows it within
    // timeoutMs.
    thread_ = CreateThread(nullptr, 0, &MessageBoxAnswerer::run, this, 0, nullptr);
}

MessageBoxAnswerer::~MessageBoxAnswerer() {
    if (thread_ != nullptr) {
        // One second beyond run's own deadline, so the thread has normally ended by then.
        WaitForSingleObject(thread_, timeoutMs_ + 1000);
        CloseHandle(thread_);
    }
}

bool MessageBoxAnswerer::answered() {
    // Blocks until the helper thread ends, by answering or by its deadline, before reading the
    // flag.
    WaitForSingleObject(thread_, timeoutMs_ + 1000);
    return answered_ != 0;
}

DWORD WINAPI MessageBoxAnswerer::run(void* param) {
    auto* self = static_cast<MessageBoxAnswerer*>(param);
    ULONGLONG deadline = GetTickCount64() + self->timeoutMs_;
    while (GetTickCount64() < deadline) {
        struct Search {
            HWND found = nullptr;
        } search;
        EnumWindows(
            [](HWND window, LPARAM param) -> BOOL {
                DWORD pid = 0;
                GetWindowThreadProcessId(window, &pid);
                char className[64] = {0};
                GetClassNameA(window, className, sizeof className);
                if (pid == GetCurrentProcessId() && std::string(className) == "#32770") {
                    reinterpret_cast<Search*>(param)->found = window;
                    return FALSE;
                }
                return TRUE;
            },
            reinterpret_cast<LPARAM>(&search));
        if (search.found != nullptr) {
            // Posted, not sent, so this thread does not wait on the dialog's thread; the click is
            // sent as BN_CLICKED from the given button id.
            PostMessageW(search.found, WM_COMMAND, MAKEWPARAM(self->buttonId_, BN_CLICKED), 0);
            InterlockedExchange(&self->answered_, 1);
            return 0;
        }
        Sleep(20);
    }
    return 0;
}

} // namespace testsupport
