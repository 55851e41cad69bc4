// Starting, reading and ending the stand-in companion and tool programs, and answering
// modal message boxes, for tests. Every wait here has a time limit.
#pragma once

#include <windows.h>

#include <functional>
#include <map>
#include <string>
#include <vector>

namespace testsupport {

using StandInSettings = std::map<std::string, std::string>;

std::wstring standInCompanionExe(); // build\bin\standin_companion\Kavelo.exe
std::wstring standInToolExe();      // build\bin\kvstandin_tool.exe

// A new, empty folder under the temporary folder, named after the case.
std::wstring freshTempFolder(const std::wstring& name);

// The folder of the Wine prefix that serves "\\\\server\\share" (dosdevices\\unc\\server\\share),
// not made here; "" when the program does not run in a Wine prefix it can name.
std::wstring wineShareFolder(const std::wstring& server, const std::wstring& share);

// Copies the tool stand-in into `folder` as `exeName` (a name unique to the case, since
// programs are found by their file name) with its settings file. Returns its path.
std::wstring prepareTool(const std::wstring& folder, const std::wstring& exeName,
                         const StandInSettings& settings);
// Copies the companion stand-in (Kavelo.exe and its image) into `folder`.
std::wstring prepareCompanion(const std::wstring& folder, const StandInSettings& settings);

// What a stand-in recorded: whether it connected and the texts it received, in order.
struct Received {
    bool opened = false;
    std::vector<std::string> texts;
};
Received readReceived(const std::wstring& exePath);

// A program started by the test, ended by its process handle when this goes.
class StartedProgram {
  public:
    explicit StartedProgram(const std::wstring& exePath);
    ~StartedProgram();
    StartedProgram(const StartedProgram&) = delete;
    StartedProgram& operator=(const StartedProgram&) = delete;
    DWORD pid() const { return pid_; }
    bool running() const;

  private:
    HANDLE process_ = nullptr;
    DWORD pid_ = 0;
};

// Ends, by process id, every process whose executable is named `exeName` (the plug-in
// starts some stand-ins itself, so the test has no handle of its own).
void endProcessesNamed(const std::wstring& exeName);
DWORD findProcessNamed(const std::wstring& exeName);
// How many running processes named `exeName` this process started itself.
size_t countChildrenNamed(const std::wstring& exeName);

// Waits until `done` holds, pumping this thread's messages; false on timeout.
bool waitUntil(const std::function<bool()>& done, DWORD timeoutMs);

// Answers the next message box of this process with `buttonId` from a helper thread.
// Gives up after `timeoutMs`; answered() tells whether a box was found.
class MessageBoxAnswerer {
  public:
    MessageBoxAnswerer(int buttonId, DWORD timeoutMs);
    ~MessageBoxAnswerer();
    bool answered();

  private:
    HANDLE thread_ = nullptr;
    int buttonId_;
    DWORD timeoutMs_;
    volatile LONG answered_ = 0;
    static DWORD WINAPI run(void* self);
};

} // namespace testsupport
