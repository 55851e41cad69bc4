/*
 * Exercises the controller's process and window helpers against three targets: this test program
 * itself, hidden windows it creates, and a separate test window program that it starts and then
 * ends. Small helpers build those targets: a scoped window of this process, a fresh temporary
 * folder, and endProcess, which asks a child's window to close and falls back to terminating the
 * child. Each test checks one helper's matching rules, such as the letter case of names, Z order,
 * per-process scope and bounded waits. A test that starts the child program ends it again, because
 * NoWindowOrNoProgram requires that no copy be left running.
 */
#include <gtest/gtest.h>

#include <windows.h>

#include <cctype>
#include <chrono>
#include <filesystem>
#include <string>

#include "controller/ProcessUtils.h"
#include "controller/TextUtils.h"
#include "tests/support/PluginFixture.h"

namespace fs = std::filesystem;

namespace {

// The bare file name. testWindowProgram puts the program folder in front of it, and the ANSI code
// page test copies the file under the same name.
const wchar_t kTestWindowProgram[] = L"kavelo_test_window.exe";

// Keeps only the last component of this process's executable path, the form findProcessIdByName is
// expected to match.
std::string ownExeName() {
    return fs::u8path(getHostExePath()).filename().u8string();
}

// Each character goes through unsigned char first, because toupper and tolower are undefined for
// negative values, which UTF-8 bytes above 0x7F become in a signed char.
std::string withCase(std::string text, int (*change)(int)) {
    for (char& c : text)
        c = char(change(static_cast<unsigned char>(c)));
    return text;
}

// A window of this process, created hidden, destroyed at the end of the test.
class OwnWindow {
  public:
    // For a class that is already registered, RegisterClassW fails, and the window is created from
    // the existing registration. Without WS_VISIBLE the window stays hidden until a test calls
    // ShowWindow on it.
    explicit OwnWindow(const wchar_t* className) {
        WNDCLASSW windowClass = {};
        windowClass.lpfnWndProc = DefWindowProcW;
        windowClass.hInstance = GetModuleHandleW(nullptr);
        windowClass.lpszClassName = className;
        RegisterClassW(&windowClass);
        window = CreateWindowExW(0, className, L"test", WS_OVERLAPPEDWINDOW, 0, 0, 100, 100,
                                 nullptr, nullptr, GetModuleHandleW(nullptr), nullptr);
    }
    ~OwnWindow() { DestroyWindow(window); }
    HWND window;
};

// Ends a program the test started (by its id), after asking its window to close.
void endProcess(DWORD processId, HWND window) {
    // SYNCHRONIZE is needed for the waits and PROCESS_TERMINATE for the fallback. A failed ASSERT
    // here returns only from this helper, not from the calling test.
    HANDLE process = OpenProcess(SYNCHRONIZE | PROCESS_TERMINATE, FALSE, processId);
    ASSERT_NE(process, nullptr);
    if (window != nullptr)
        PostMessageW(window, WM_CLOSE, 0, 0);
    // With a window, the child gets up to 10000 ms to exit after WM_CLOSE. Without one, the zero
    // timeout only checks whether it has already exited, and otherwise it is terminated at once.
    if (WaitForSingleObject(process, window != nullptr ? 10000 : 0) != WAIT_OBJECT_0) {
        TerminateProcess(process, 1);
        WaitForSingleObject(process, 10000);
    }
    CloseHandle(process);
}

DWORD ownerOf(HWND window) {
    DWORD owner = 0;
    GetWindowThreadProcessId(window, &owner);
    return owner;
}

// Class names longer than the 260-byte buffer come back truncated.
std::string classOf(HWND window) {
    char name[260] = {0};
    GetClassNameA(window, name, sizeof name);
    return name;
}

// A new empty folder under the temporary folder; its name ends with the suffix.
fs::path makeTempFolder(const std::wstring& suffix = L"") {
    // The process id and the rising counter keep folders apart across calls and across test
    // processes running at once. remove_all clears anything left by an earlier run that had the
    // same id.
    static int counter = 0;
    fs::path folder = fs::temp_directory_path() /
                      (L"kavelo-process-test-" + std::to_wstring(GetCurrentProcessId()) + L"-" +
                       std::to_wstring(++counter) + suffix);
    fs::remove_all(folder);
    fs::create_directories(folder);
    return folder;
}

// Converted to UTF-8 because launchApp takes its path as a UTF-8 std::string.
std::string testWindowProgram() {
    return wideToUtf8((testsupport::programFolder() + kTestWindowProgram).c_str());
}

// findProcessIdByName compares the executable name without regard to case. A name with a folder in
// front, an unknown name and an empty string all give 0. isProcessRunning is case-sensitive, so
// the upper-case form of the same name is reported as not running.
TEST(FindProcessIdByName, AnyLetterCaseButNoFolder) {
    const std::string name = ownExeName();
    ASSERT_FALSE(name.empty());
    const DWORD self = GetCurrentProcessId();
    EXPECT_EQ(findProcessIdByName(name), self);
    EXPECT_EQ(findProcessIdByName(withCase(name, toupper)), self);
    EXPECT_EQ(findProcessIdByName(withCase(name, tolower)), self);
    EXPECT_EQ(findProcessIdByName("C:\\" + name), 0u);
    EXPECT_EQ(findProcessIdByName("no_such_kavelo_program.exe"), 0u);
    EXPECT_EQ(findProcessIdByName(""), 0u);

    EXPECT_TRUE(isProcessRunning(name));
    EXPECT_FALSE(isProcessRunning(withCase(name, toupper)));
}

TEST(GetHostExePath, IsThisProgram) {
    std::string path = getHostExePath();
    // Compared as fs::path values, so the comparison does not depend on the separator characters
    // in the string form.
    EXPECT_EQ(fs::u8path(path), fs::path(testsupport::programFolder()) / fs::u8path(ownExeName()));
    EXPECT_TRUE(fs::exists(fs::u8path(path)));
}

// HWND_BOTTOM moves a window to the end of the Z order, and the helper returns the last match. So
// after each move, the window just moved is the one expected. The class match is exact and
// case-sensitive, and it only looks at windows of the given process id.
TEST(FindProcessWindowByClass, LastMatchInZOrderOfThisProcess) {
    OwnWindow first(L"KaveloSearchClass");
    OwnWindow second(L"KaveloSearchClass");
    OwnWindow other(L"KaveloOtherClass");
    const DWORD self = GetCurrentProcessId();
    const UINT flags = SWP_NOMOVE | SWP_NOSIZE | SWP_NOACTIVATE;

    SetWindowPos(first.window, HWND_BOTTOM, 0, 0, 0, 0, flags);
    EXPECT_EQ(findProcessWindowByClass(self, "KaveloSearchClass"), first.window);
    SetWindowPos(second.window, HWND_BOTTOM, 0, 0, 0, 0, flags);
    EXPECT_EQ(findProcessWindowByClass(self, "KaveloSearchClass"), second.window);

    EXPECT_EQ(findProcessWindowByClass(self, "KaveloOtherClass"), other.window);
    EXPECT_EQ(findProcessWindowByClass(self, "kavelosearchclass"), nullptr); // exact class
    EXPECT_EQ(findProcessWindowByClass(self, "NoSuchClass"), nullptr);
    EXPECT_EQ(findProcessWindowByClass(self + 100000, "KaveloSearchClass"), nullptr);
}

TEST(IsIconic, MinimisedAndNormalWindows) {
    OwnWindow own(L"KaveloIconicClass");
    HWND window = own.window;

    // Loading the plug-in makes its exported IsIconic reachable, and every case checks that the
    // export and kaveloIsIconic agree.
    testsupport::LoadedPlugin plugin; // the exported name, as other programs call it
    ASSERT_TRUE(plugin.loaded());
    HMODULE module = GetModuleHandleW(testsupport::pluginPath().c_str());
    ASSERT_NE(module, nullptr);
    using IsIconicProc = int32_t (*)(HWND);
    auto exported = reinterpret_cast<IsIconicProc>(GetProcAddress(module, "IsIconic"));
    ASSERT_NE(exported, nullptr);

    // Each show command is paired with the value both functions must return. The two minimising
    // commands expect the same nonzero value, and the others expect 0.
    const std::pair<int, int32_t> cases[] = {
        {SW_SHOWNORMAL, 0}, {SW_MINIMIZE, 0x20000000},        {SW_RESTORE, 0},
        {SW_MAXIMIZE, 0},   {SW_SHOWMINNOACTIVE, 0x20000000},
    };
    for (const auto& c : cases) {
        ShowWindow(window, c.first);
        EXPECT_EQ(kaveloIsIconic(window), c.second) << c.first;
        EXPECT_EQ(exported(window), c.second) << c.first;
    }
    // A value taken not to be a window handle. Both this handle and a null handle must give 0
    // rather than fail.
    HWND invalid = reinterpret_cast<HWND>(static_cast<uintptr_t>(0x7FFF1234));
    EXPECT_EQ(kaveloIsIconic(invalid), 0);
    EXPECT_EQ(exported(nullptr), 0);
}

// The returned window belongs to the child and carries the test program's class. The child is
// found by its name even in upper case, and its window is found only when the child's process id
// is searched.
TEST(LaunchApp, FindsTheFirstWindowOfTheStartedProgram) {
    HWND window = launchApp(testWindowProgram(), "");
    ASSERT_NE(window, nullptr);
    DWORD child = ownerOf(window);
    EXPECT_NE(child, GetCurrentProcessId());
    EXPECT_EQ(classOf(window), "KaveloTestWindow");
    EXPECT_EQ(findProcessIdByName("KAVELO_TEST_WINDOW.EXE"), child);
    // A class of another process's window is not found among ours.
    EXPECT_EQ(findProcessWindowByClass(GetCurrentProcessId(), "KaveloTestWindow"), nullptr);
    EXPECT_EQ(findProcessWindowByClass(child, "KaveloTestWindow"), window);
    endProcess(child, window);
}

// The folder name holds characters outside the ANSI code page. launchApp gets the path as UTF-8
// and must still start the copied program and find its window.
TEST(LaunchApp, StartsProgramsOutsideTheAnsiCodePage) {
    fs::path folder = makeTempFolder(L"_\x542F\x52A8\x6D4B\x8BD5");
    fs::path program = folder / kTestWindowProgram;
    fs::copy_file(fs::path(testsupport::programFolder()) / kTestWindowProgram, program);

    HWND window = launchApp(program.u8string(), "");
    ASSERT_NE(window, nullptr);
    EXPECT_EQ(classOf(window), "KaveloTestWindow");
    endProcess(ownerOf(window), window);
    std::error_code ignored;
    fs::remove_all(folder, ignored);
}

TEST(LaunchApp, ProgramThatNeverIdlesDoesNotStallTheCaller) {
    auto begin = std::chrono::steady_clock::now();
    HWND window = launchApp(testWindowProgram(), "--busy");
    auto waited = std::chrono::steady_clock::now() - begin;
    // The program sleeps a minute without reading messages; the wait is bounded well below.
    EXPECT_LT(waited, std::chrono::seconds(30));
    ASSERT_NE(window, nullptr);
    // Null window: a program that reads no messages would never act on WM_CLOSE, so it is
    // terminated straight away.
    endProcess(ownerOf(window), nullptr);
}

// The first check makes sure that a later lookup by name can only find the copy this test starts.
// With "--no-window", launchApp returns null but leaves the process running, so the test has to
// end it itself.
TEST(LaunchApp, NoWindowOrNoProgram) {
    uint32_t before = findProcessIdByName("kavelo_test_window.exe");
    EXPECT_EQ(before, 0u) << "a test window program is left running";
    EXPECT_EQ(launchApp(testWindowProgram(), "--no-window"), nullptr);
    uint32_t started = findProcessIdByName("kavelo_test_window.exe");
    ASSERT_NE(started, 0u);
    endProcess(started, nullptr);

    EXPECT_EQ(launchApp(testWindowProgram() + ".missing", ""), nullptr);
}

// Known codes map to their names, and codes shared by several names are joined with " / ". Every
// other code gives "custom msg". The sweep from 0 to 0x10000 must find exactly 223 named codes, so
// adding or dropping any name changes the count.
TEST(MessageName, Table) {
    const std::pair<uint32_t, const char*> cases[] = {
        {0x0000, "WM_NULL"},
        {0x0018, "WM_SHOWWINDOW"},
        {0x001A, "WM_WININICHANGE"},
        {0x0100, "WM_KEYFIRST / WM_KEYDOWN"},
        {0x0109, "WM_UNICHAR / WM_KEYLAST"},
        {0x010F, "WM_IME_COMPOSITION / WM_IME_KEYLAST"},
        {0x0200, "WM_MOUSEFIRST / WM_MOUSEMOVE"},
        {0x020E, "WM_MOUSEHWHEEL / WM_MOUSELAST"},
        {0x02DF, "WM_TABLET_LAST"},
        {0x038F, "WM_PENWINLAST"},
        {0x0400, "WM_USER"},
        {0x8000, "WM_APP"},
        {0x0119, "custom msg"},
        {0x02E0, "custom msg"},
        {0x033F, "custom msg"},
        {0x0401, "custom msg"},
        {0x8001, "custom msg"},
        {0x10000, "custom msg"},
    };
    for (const auto& c : cases)
        EXPECT_EQ(messageName(c.first), c.second) << std::hex << c.first;
    int named = 0;
    for (uint32_t code = 0; code <= 0x10000; ++code)
        named += messageName(code) != "custom msg";
    EXPECT_EQ(named, 223);
}

// The injection string closes a quote and chains a shell command that would create the marker
// file. If processIsRunning or StartApp ever handed the name to a shell, the marker would appear.
// The macOS bundle path is reported as running, and its log line names only this program's
// executable.
TEST(CommandLineHelpers, NamesNeverReachAShell) {
    fs::path folder = makeTempFolder();
    fs::path marker = folder / L"injected";
    std::string injection = "x\" & echo > \"" + marker.u8string() + "\" & \"";

    testing::internal::CaptureStdout();
    EXPECT_TRUE(processIsRunning(ownExeName() + ".app/Contents/MacOS/x"));
    EXPECT_FALSE(processIsRunning(injection));
    StartApp(injection, "");
    std::string output = testing::internal::GetCapturedStdout();

    EXPECT_NE(output.find("processIsRunning : " + ownExeName() + "\n"), std::string::npos);
    EXPECT_NE(output.find("StartApp: open -a \"" + injection + "\" \n"), std::string::npos);
    // Gives a shell, had one been started, time to write the marker before the check.
    Sleep(200);
    EXPECT_FALSE(fs::exists(marker));
    std::error_code ignored;
    fs::remove_all(folder, ignored);
}

// closeWindows keeps closing windows of the class until none is left. The only thing printed is
// the final not-found line, which names the second argument. The window is gone afterwards, so
// endProcess is given no window and terminates the child if it is still running.
TEST(CloseWindows, ClosesUntilGone) {
    HWND window = launchApp(testWindowProgram(), "");
    ASSERT_NE(window, nullptr);
    DWORD child = ownerOf(window);
    testing::internal::CaptureStdout();
    closeWindows("KaveloTestWindow", "kavelo test window");
    EXPECT_EQ(testing::internal::GetCapturedStdout(), "Window not found: kavelo test window\n");
    EXPECT_FALSE(IsWindow(window));
    endProcess(child, nullptr);
}

} // namespace
