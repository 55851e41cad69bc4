#include "controller/ProcessUtils.h"

#include <psapi.h>
#include <shellapi.h>

#include <chrono>
#include <filesystem>
#include <string>
#include <thread>
#include <vector>

#include "controller/LogText.h"
#include "controller/TextUtils.h"

namespace {

constexpr DWORD kProcessQueryAccess = PROCESS_QUERY_INFORMATION | PROCESS_VM_READ;
// Far above any real process count; only a bound for the growing id buffer.
constexpr size_t kMaxProcessIds = size_t(1) << 20;
// Far above any real window count; only a bound for the z-order walk.
constexpr int kMaxWindowSteps = 1 << 20;
constexpr auto kCloseWindowsLimit = std::chrono::seconds(10);
constexpr auto kCloseWindowsPause = std::chrono::milliseconds(20);

class ProcessHandle {
  public:
    explicit ProcessHandle(HANDLE handle) : handle_(handle) {}
    ~ProcessHandle() {
        if (handle_ != nullptr)
            CloseHandle(handle_);
    }
    ProcessHandle(const ProcessHandle&) = delete;
    ProcessHandle& operator=(const ProcessHandle&) = delete;
    HANDLE get() const { return handle_; }

  private:
    HANDLE handle_;
};

// Every running process id: the buffer grows until the list fits, so no process is missed
// however many run. Empty when the list cannot be read.
std::vector<DWORD> listProcessIds() {
    std::vector<DWORD> ids(1024);
    while (ids.size() <= kMaxProcessIds) {
        DWORD bytes = 0;
        if (!K32EnumProcesses(ids.data(), DWORD(ids.size() * sizeof(DWORD)), &bytes))
            return {};
        size_t count = bytes / sizeof(DWORD);
        if (count < ids.size()) {
            ids.resize(count);
            return ids;
        }
        ids.resize(ids.size() * 2);
    }
    return ids;
}

// The executable's file name of the process, "" when it cannot be had.
std::wstring executableName(DWORD processId) {
    ProcessHandle process(OpenProcess(kProcessQueryAccess, FALSE, processId));
    if (process.get() == nullptr)
        return std::wstring();
    HMODULE module = nullptr;
    DWORD needed = 0;
    if (!K32EnumProcessModules(process.get(), &module, sizeof module, &needed))
        return std::wstring();
    wchar_t name[MAX_PATH] = {0};
    if (K32GetModuleBaseNameW(process.get(), module, name, MAX_PATH) == 0)
        return std::wstring();
    return name;
}

std::wstring executablePath(DWORD processId) {
    ProcessHandle process(OpenProcess(PROCESS_QUERY_LIMITED_INFORMATION, FALSE, processId));
    if (process.get() == nullptr)
        return std::wstring();
    std::wstring path(32768, L'\0');
    DWORD size = DWORD(path.size());
    if (!QueryFullProcessImageNameW(process.get(), 0, &path[0], &size))
        return std::wstring();
    path.resize(size);
    return path;
}

bool containsText(const std::wstring& text, const wchar_t* part) {
    return text.find(part) != std::wstring::npos;
}

} // namespace

extern "C" int32_t kaveloIsIconic(HWND window) {
    return int32_t(GetWindowLongA(window, GWL_STYLE) & WS_MINIMIZE);
}

uint32_t findProcessIdByName(const std::string& exeName) {
    // Compared as UTF-16: the name is UTF-8 and may hold characters outside the ANSI
    // code page.
    std::wstring wanted = utf8ToWide(exeName);
    if (wanted.empty())
        return 0;
    for (DWORD id : listProcessIds()) {
        if (id == 0)
            continue;
        std::wstring name = executableName(id);
        if (!name.empty() && lstrcmpiW(name.c_str(), wanted.c_str()) == 0)
            return id;
    }
    return 0;
}

bool isProcessRunning(const std::string& exeName) {
    std::wstring wanted = utf8ToWide(exeName);
    if (wanted.empty())
        return false;
    for (DWORD id : listProcessIds()) {
        if (id == 0)
            continue;
        ProcessHandle process(OpenProcess(kProcessQueryAccess, FALSE, id));
        if (process.get() == nullptr)
            continue;
        wchar_t name[MAX_PATH] = {0};
        if (K32GetModuleBaseNameW(process.get(), nullptr, name, MAX_PATH) == 0)
            continue;
        if (wanted == name)
            return true;
    }
    return false;
}

std::string getHostExePath() {
    std::vector<wchar_t> buffer(MAX_PATH);
    // Long paths come back cut to the buffer: grow it (bounded by the longest path).
    for (;;) {
        std::fill(buffer.begin(), buffer.end(), L'\0');
        DWORD length = GetModuleFileNameW(nullptr, buffer.data(), DWORD(buffer.size()));
        if (length < buffer.size() || buffer.size() >= 32768)
            break;
        buffer.resize(buffer.size() * 2);
    }
    buffer.back() = L'\0';
    return std::filesystem::u8path(wideToUtf8(buffer.data())).u8string();
}

BOOL CALLBACK enumWindowsProc(HWND window, LPARAM param) {
    auto* context = reinterpret_cast<WindowSearchContext*>(param);
    DWORD owner = 0;
    GetWindowThreadProcessId(window, &owner);
    if (owner == context->processId) {
        char className[260] = {0};
        if (GetClassNameA(window, className, sizeof className) > 0 &&
            context->className == className)
            context->found = window; // the last match wins
    }
    return TRUE;
}

HWND findProcessWindowByClass(uint32_t processId, const std::string& className) {
    WindowSearchContext context(processId, className);
    if (!EnumWindows(enumWindowsProc, reinterpret_cast<LPARAM>(&context)))
        return nullptr;
    return context.found;
}

namespace {

constexpr DWORD kIdleWaitSliceMs = 50;

std::wstring commandProcessor() {
    wchar_t folder[MAX_PATH + 1] = {0};
    UINT length = GetSystemDirectoryW(folder, MAX_PATH + 1);
    if (length == 0 || length > MAX_PATH)
        return std::wstring();
    return std::wstring(folder, length) + L"\\cmd.exe";
}

// The command processor expands %...% in its command line, inside quotes too, and no
// quoting prevents it: a batch file whose path holds "%" could run another file.
bool commandProcessorWouldExpand(const std::wstring& file) {
    return isBatchFileName(file) && file.find(L'%') != std::wstring::npos;
}

// What CreateProcessW is given to run exactly `file`: the program itself, or for a batch
// file the command processor with the file quoted whole (its name may hold "&", spaces
// or parentheses). Empty when there is no command processor to run it.
std::pair<std::wstring, std::wstring> startCommand(const std::wstring& file,
                                                   const std::wstring& arguments) {
    std::wstring tail = arguments.empty() ? std::wstring() : L" " + arguments;
    if (!isBatchFileName(file))
        return {file, L"\"" + file + L"\"" + tail};
    std::wstring processor = commandProcessor();
    if (processor.empty())
        return {};
    // /s: the outer quotes are taken off and the rest is run as it stands.
    return {processor,
            L"\"" + processor + L"\" /d /v:off /s /c \"\"" + file + L"\"" + tail + L"\""};
}

// Until the program waits for input, for at most kLaunchIdleWaitMs, or until `cancel`.
void waitForIdle(HANDLE process, const std::atomic<bool>* cancel) {
    for (DWORD waited = 0; waited < kLaunchIdleWaitMs; waited += kIdleWaitSliceMs) {
        if (cancel != nullptr && cancel->load())
            return;
        if (WaitForInputIdle(process, kIdleWaitSliceMs) != WAIT_TIMEOUT)
            return;
    }
}

// A path the system can start a program by: a full path longer than MAX_PATH is given
// with its folder in the short form, another name of the same folder; the file keeps its
// name, by which the program is found running. Empty when there is none.
std::wstring startablePath(const std::wstring& file) {
    if (file.size() < MAX_PATH)
        return file;
    size_t slash = file.find_last_of(L'\\');
    if (slash == std::wstring::npos)
        return std::wstring();
    std::wstring folder = file.substr(0, slash);
    DWORD length = GetShortPathNameW(folder.c_str(), nullptr, 0);
    if (length == 0)
        return std::wstring();
    std::wstring shortFolder(length, L'\0');
    length = GetShortPathNameW(folder.c_str(), &shortFolder[0], length);
    if (length == 0 || length >= shortFolder.size())
        return std::wstring();
    shortFolder.resize(length);
    std::wstring shorter = shortFolder + file.substr(slash);
    return shorter.size() < MAX_PATH ? shorter : std::wstring();
}

} // namespace

void raiseWindow(HWND window) {
    if (kaveloIsIconic(window))
        ShowWindowAsync(window, SW_RESTORE);
    SetWindowPos(window, HWND_TOP, 0, 0, 0, 0,
                 SWP_NOSIZE | SWP_NOMOVE | SWP_SHOWWINDOW | SWP_ASYNCWINDOWPOS);
    SetForegroundWindow(window);
}

HWND launchApp(const std::string& programPath, const std::string& parameters,
               const std::atomic<bool>* cancelWait, std::string* refusal) {
    std::wstring file;
    try {
        file = utf8ToWide(resolveProgramFile(programPath));
    } catch (...) { // the file cannot even be looked at: nothing starts
        return nullptr;
    }
    if (!file.empty())
        file = startablePath(file);
    if (file.empty())
        return nullptr;
    if (commandProcessorWouldExpand(file)) {
        if (refusal != nullptr)
            *refusal = kExpandedBatchRefusal;
        return nullptr;
    }
    auto [application, commandLine] = startCommand(file, utf8ToWide(parameters));
    if (application.empty())
        return nullptr;
    std::vector<wchar_t> commandBuffer(commandLine.begin(), commandLine.end());
    commandBuffer.push_back(L'\0');
    STARTUPINFOW startup = {};
    startup.cb = sizeof startup;
    startup.dwFlags = STARTF_USESHOWWINDOW;
    startup.wShowWindow = SW_SHOWNORMAL;
    PROCESS_INFORMATION started = {};
    // The application name is given in full: nothing is searched for and nothing expanded,
    // so the file that was checked is the file that runs. A console program gets a console
    // of its own, as a program started from the desktop does.
    if (!CreateProcessW(application.c_str(), commandBuffer.data(), nullptr, nullptr, FALSE,
                        CREATE_NEW_CONSOLE, nullptr, nullptr, &startup, &started)) {
        writeLogLine("CreateProcess error: " + std::to_string(GetLastError()));
        return nullptr;
    }
    CloseHandle(started.hThread);
    ProcessHandle process(started.hProcess);

    waitForIdle(process.get(), cancelWait);
    DWORD processId = started.dwProcessId;
    HWND window = GetTopWindow(nullptr);
    for (int step = 0; window != nullptr && step < kMaxWindowSteps; ++step) {
        DWORD owner = 0;
        GetWindowThreadProcessId(window, &owner);
        if (owner == processId)
            return window;
        window = GetWindow(window, GW_HWNDNEXT);
    }
    return nullptr;
}

void closeWindows(const char* className, const char* title) {
    auto deadline = std::chrono::steady_clock::now() + kCloseWindowsLimit;
    for (;;) {
        HWND window = FindWindowA(className, title);
        if (window == nullptr) {
            writeLogLine("Window not found: " +
                         escapeControlBytes(title != nullptr ? title : "(null)"));
            return;
        }
        if (std::chrono::steady_clock::now() >= deadline)
            return; // it does not close on request: give up rather than spin forever
        PostMessageA(window, WM_CLOSE, 0, 0);
        std::this_thread::sleep_for(kCloseWindowsPause);
    }
}

bool processIsRunning(const std::string& programName) {
    std::string name = programName;
    std::string::size_type bundle = name.find(".app/");
    if (bundle != std::string::npos)
        name.resize(bundle);
    writeLogLine("processIsRunning : " + escapeControlBytes(name));
    // The process list is read directly instead of through a shell pipeline, so the name
    // is never interpreted as a command. Like that pipeline, the test is a substring match
    // on each program's image that passes over grep and python_kavelo.
    std::wstring wanted = utf8ToWide(name);
    for (DWORD id : listProcessIds()) {
        if (id == 0)
            continue;
        std::wstring image = executablePath(id);
        if (image.empty() || containsText(image, L"grep") || containsText(image, L"python_kavelo"))
            continue;
        if (containsText(image, wanted.c_str()))
            return true;
    }
    return false;
}

void StartApp(const std::string& application, const std::string& arguments) {
    std::string commandLine = "open -a \"" + application + "\" ";
    if (!arguments.empty())
        commandLine += arguments;
    writeLogLine("StartApp: " + escapeControlBytes(commandLine));
    // Started directly, not through a command processor: the names are never parsed as
    // commands.
    std::wstring file = utf8ToWide(application);
    std::wstring parameters = utf8ToWide(arguments);
    SHELLEXECUTEINFOW info = {};
    info.cbSize = sizeof info;
    info.fMask = SEE_MASK_FLAG_NO_UI;
    info.lpVerb = L"open";
    info.lpFile = file.c_str();
    info.lpParameters = parameters.c_str();
    info.nShow = SW_SHOWNORMAL;
    ShellExecuteExW(&info);
}
