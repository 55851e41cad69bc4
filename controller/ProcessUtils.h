// Finding, starting and inspecting processes and their windows. Paths and names are UTF-8.
#pragma once

#include <windows.h>

#include <atomic>
#include <cstdint>
#include <string>
#include <utility>

#include "controller/ProgramFile.h"

// Exported from the plug-in as IsIconic; the plug-in tests minimised windows only
// through this one, not the user32 function of the same name. Non-zero (WS_MINIMIZE)
// when the window is minimised.
extern "C" int32_t kaveloIsIconic(HWND window);

// First running process whose executable has that file name, whatever the letter case;
// 0 when none.
uint32_t findProcessIdByName(const std::string& exeName);
// A process whose executable file name equals the name exactly is running.
bool isProcessRunning(const std::string& exeName);
std::string getHostExePath();

// The state of one search of findProcessWindowByClass.
struct WindowSearchContext {
    WindowSearchContext(uint32_t processId, std::string className)
        : processId(processId), className(std::move(className)) {}
    uint32_t processId;
    std::string className;
    HWND found = nullptr; // the last qualifying window seen
};
BOOL CALLBACK enumWindowsProc(HWND window, LPARAM context);
// The last top-level window, in the system's enumeration order, of the process with
// exactly that class; null when none.
HWND findProcessWindowByClass(uint32_t processId, const std::string& className);

// Restores a window and brings it to the top. Another program's window may belong to a
// thread that is not answering: the asynchronous forms never wait for it.
void raiseWindow(HWND window);

// How long launchApp waits for the started program to become idle.
constexpr DWORD kLaunchIdleWaitMs = 3000;
// Why launchApp refuses a batch file whose path holds "%": the command processor would
// expand it, and could run another file.
constexpr const char* kExpandedBatchRefusal = "a batch file whose path holds \"%\"";

// Starts exactly the file resolveProgramFile finds (a batch file through the command
// processor) and returns the topmost top-level window of the new process once it is idle,
// the wait has run out or `cancelWait` is set; null when nothing started (no such file, a
// batch file whose path holds "%", a refused start) or the process has no window. When
// it refuses to start the file it found (the "%" batch file), `refusal` is set to why.
HWND launchApp(const std::string& programPath, const std::string& parameters,
               const std::atomic<bool>* cancelWait = nullptr, std::string* refusal = nullptr);

// Posts WM_CLOSE to the window until it is gone (for a bounded time).
void closeWindows(const char* className, const char* title);
std::string messageName(uint32_t message);
// Whether a running program's image path contains the name (the part before ".app/").
bool processIsRunning(const std::string& programName);
// Starts the application with the arguments, without a command processor.
void StartApp(const std::string& application, const std::string& arguments);
