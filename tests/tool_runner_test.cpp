// The tool runner's decisions and the companion's path, in-process. What reaches the
// programs over WebSocket is tested end to end with the stand-in programs.
#include <gtest/gtest.h>

#include <windows.h>

#include <tlhelp32.h>

#include <algorithm>
#include <cwctype>
#include <filesystem>
#include <fstream>
#include <functional>
#include <vector>

#include <nlohmann/json.hpp>

#include "companion_link/message/MessageParse.h"
#include "companion_link/transport/WebsocketSvrManager.h"
#include "controller/HostState.h"
#include "controller/LaunchThread.h"
#include "controller/LogText.h"
#include "controller/ToolRetry.h"
#include "controller/ToolRunnerText.h"
#include "tests/support/PendingToolSlot.h"
#include "tests/support/StandInPrograms.h"

namespace {

namespace fs = std::filesystem;

void setEnvironment(const wchar_t* name, const std::wstring& value) {
    SetEnvironmentVariableW(name, value.empty() ? nullptr : value.c_str());
    _wputenv((std::wstring(name) + L"=" + value).c_str());
}

std::string utf8(const std::wstring& text) {
    return fs::path(text).u8string();
}

std::string runToolRequest(const std::string& appPath, const std::string& function = "t#Tool") {
    nlohmann::json request = {
        {"action_type", "run_tool"},
        {"from", "kavelo_electron"},
        {"to", "tool_client"},
        {"extra", 7},
        {"data", {{"windows_app_path", appPath}, {"process", "p"}, {"function", function}}}};
    return request.dump();
}

class ToolRunner : public ::testing::Test {
  protected:
    void SetUp() override {
        folder = testsupport::freshTempFolder(L"tool_runner");
        // No configuration file and no companion unless a test provides them.
        setEnvironment(L"APPDATA", folder + L"\\appdata");
        setEnvironment(L"Kavelo", L"");
        testsupport::setPendingToolSlot("", 0);
        HostState::instance()->started = true;
    }
    void TearDown() override {
        testsupport::setPendingToolSlot("", 0);
        HostState::instance()->started = false;
        setEnvironment(L"Kavelo", L"");
    }
    std::wstring folder;
};

TEST(ToolRunnerText, LogPiecesAndWindowTitle) {
    EXPECT_EQ(quotedFileName("Kavelo.exe"), "\"Kavelo.exe\"");
    EXPECT_EQ(quotedFileName("a\"b\\c.exe"), "\"a\\\"b\\\\c.exe\"");
    EXPECT_EQ(quotedFileName(""), "\"\"");
    // The name is a client's: it cannot write terminal controls into the log.
    EXPECT_EQ(quotedFileName("a\x1b[2J\xc2\x9b.exe"), "\"a\\x1b[2J\\xc2\\x9b.exe\"");
    EXPECT_EQ(windowHandleText(nullptr), "0000000000000000");
    EXPECT_EQ(windowHandleText(reinterpret_cast<HWND>(0x1A2B)), "0000000000001A2B");
    struct Case {
        const char* function;
        const char* title;
    } cases[] = {{"menu#sub#Tool Title", "Tool Title"},
                 {"Tool Title", "Tool Title"},
                 {"menu#", ""},
                 {"", ""},
                 {"#工具", "工具"}};
    for (const Case& c : cases)
        EXPECT_EQ(toolWindowTitle(c.function), c.title) << c.function;
}

TEST_F(ToolRunner, LaunchingTheCompanionBeforeStartUpOnlyLogs) {
    HostState::instance()->started = false;
    testing::internal::CaptureStdout();
    EXPECT_EQ(HostState::instance()->launchCompanion(), 0);
    EXPECT_EQ(testing::internal::GetCapturedStdout(), "Kavelo\n");
}

TEST_F(ToolRunner, CompanionPathFromTheEnvironment) {
    std::wstring companion = testsupport::prepareCompanion(folder + L"\\companion", {});
    setEnvironment(L"Kavelo", companion);
    testing::internal::CaptureStdout();
    EXPECT_EQ(HostState::instance()->getCompanionAppPath(), utf8(companion));
    std::string log = testing::internal::GetCapturedStdout();
    EXPECT_EQ(log, "get app data from env:" + utf8(companion) + "\n");
}

TEST_F(ToolRunner, CompanionPathFromTheConfiguration) {
    std::wstring companion = testsupport::prepareCompanion(folder + L"\\companion", {});
    std::wstring fromEnv = folder + L"\\elsewhere\\Kavelo.exe";
    setEnvironment(L"Kavelo", fromEnv);
    fs::create_directories(folder + L"\\appdata\\Kavelo\\Usr");
    struct Case {
        nlohmann::json appInfo;
        std::string expected;
    } cases[] = {
        {{{"app_path", utf8(companion)}}, utf8(companion)},
        {{{"app_path", utf8(folder + L"\\missing\\Kavelo.exe")}}, utf8(fromEnv)},
        {nullptr, utf8(fromEnv)},
    };
    for (const Case& c : cases) {
        std::ofstream(fs::path(folder + L"\\appdata\\Kavelo\\Usr\\plugin_config.json"),
                      std::ios::trunc)
            << nlohmann::json{{"app_info", c.appInfo}, {"z", 1}}.dump();
        EXPECT_EQ(HostState::instance()->getCompanionAppPath(), c.expected) << c.appInfo;
    }
}

TEST_F(ToolRunner, NoProgramGetsOneAppNotFoundReplyAtTheCompanion) {
    std::string missing = utf8(folder + L"\\missing_tool.exe");
    std::string request = runToolRequest(missing);
    std::string older = runToolRequest(utf8(folder + L"\\older.exe"));
    testsupport::setPendingToolSlot(older, 3);

    testing::internal::CaptureStdout();
    EXPECT_FALSE(HostState::instance()->runTool(request));
    ASSERT_TRUE(waitForLaunchesIdle(20000)); // a first attempt runs on the launch thread
    std::string log = testing::internal::GetCapturedStdout();
    EXPECT_NE(log.find("File does not exist\n"), std::string::npos) << log;
    EXPECT_NE(log.find("sendMsg datas:{\"action_type\":\"return\",\"data\":{\"code\":-1,\"msg\":"
                       "\"app not found\"},\"extra\":7,\"from\":\"kavelo_main\",\"to\":"
                       "\"kavelo_electron\"}\n"),
              std::string::npos)
        << log;
    // A new request that fails this way leaves the pending one as it was, count and all.
    EXPECT_EQ(testsupport::pendingToolSlot(), (testsupport::PendingSlot{older, 3}));

    // A pending request whose programs have gone is answered once and dropped.
    testsupport::setPendingToolSlot(request, 4);
    testing::internal::CaptureStdout();
    ASSERT_TRUE(testsupport::retryPendingToolNow());
    log = testing::internal::GetCapturedStdout();
    EXPECT_NE(log.find("app not found"), std::string::npos) << log;
    EXPECT_EQ(testsupport::pendingToolSlot().request, "");
    EXPECT_EQ(testsupport::pendingToolSlot().attempts, 0);
}

TEST_F(ToolRunner, MalformedRequestsChangeNothing) {
    testsupport::setPendingToolSlot("", 0);
    for (std::string text : {std::string("not json"), std::string("{\"data\":{}}"),
                             std::string("{\"data\":{\"process\":\"p\"}}"),
                             std::string("{\"data\":{\"process\":1,\"windows_app_path\":\"x\"}}")})
        EXPECT_ANY_THROW(HostState::instance()->runTool(text)) << text;
    EXPECT_FALSE(HostState::instance()->runTool(""));
    EXPECT_EQ(testsupport::pendingToolSlot().request, "");
}

// The tool runner reads a request, new or retried, as the server reads every client
// message: a request nested too deep, holding more than a tree may, or headed by a byte
// order mark is refused as a parse error, and the read ends when the server stops. So
// nothing is started and no "app not found" reply is made from it; a retry that cannot
// read its request counts as one of its attempts.
TEST_F(ToolRunner, RequestsAreReadWithinTheBoundsOfEveryMessage) {
    std::string valid = runToolRequest(utf8(folder + L"\\missing_tool.exe"));
    auto withExtra = [&](const std::string& value) {
        return valid.substr(0, valid.size() - 1) + ",\"zz\":" + value + "}";
    };
    std::string manyValues = "[0";
    for (size_t i = 2; i <= kMaxBuiltValues + 1; ++i)
        manyValues += ",0";
    manyValues += "]";
    struct Case {
        const char* name;
        std::string text;
        bool stopping;
    } cases[] = {
        {"nested too deep",
         withExtra(std::string(kMaxMessageDepth, '[') + std::string(kMaxMessageDepth, ']')), false},
        {"past the value bound", withExtra(manyValues), false},
        {"a byte order mark", "\xEF\xBB\xBF" + valid, false},
        {"while the server stops", valid, true},
    };
    for (const Case& c : cases) {
        testsupport::setPendingToolSlot("", 0);
        g_wsStopping = c.stopping;
        testing::internal::CaptureStdout();
        EXPECT_THROW(HostState::instance()->runTool(c.text), nlohmann::json::parse_error) << c.name;
        EXPECT_EQ(testsupport::pendingToolSlot().request, "") << c.name;
        testsupport::setPendingToolSlot(c.text, 1);
        EXPECT_TRUE(testsupport::retryPendingToolNow()) << c.name;
        std::string log = testing::internal::GetCapturedStdout();
        g_wsStopping = false;
        EXPECT_EQ(log.find("app not found"), std::string::npos) << c.name;
        EXPECT_NE(log.find("do work error"), std::string::npos) << c.name;
        EXPECT_EQ(testsupport::pendingToolSlot(), (testsupport::PendingSlot{c.text, 2})) << c.name;
    }
    // Within the bounds the same request is answered "app not found".
    testing::internal::CaptureStdout();
    EXPECT_FALSE(HostState::instance()->runTool(withExtra(std::string(kMaxMessageDepth - 1, '[') +
                                                          std::string(kMaxMessageDepth - 1, ']'))));
    ASSERT_TRUE(waitForLaunchesIdle(20000)); // a first attempt runs on the launch thread
    EXPECT_NE(testing::internal::GetCapturedStdout().find("app not found"), std::string::npos);
}

// A running tool is raised by the title in "data"."function": a request for one that has
// no string there ends at once, handed on to no one, and the log says why.
TEST_F(ToolRunner, ARunningToolsRequestWithoutAFunctionIsDroppedAndLogged) {
    std::wstring exe = testsupport::prepareTool(
        folder, L"kvtr_no_function.exe", {{"connect_delay_ms", "never"}, {"life_ms", "60000"}});
    testsupport::StartedProgram program(exe);
    nlohmann::json request = nlohmann::json::parse(runToolRequest(utf8(exe)));
    for (nlohmann::json function : {nlohmann::json(), nlohmann::json(7)}) {
        SCOPED_TRACE(function.dump());
        if (function.is_null())
            request["data"].erase("function");
        else
            request["data"]["function"] = function;
        testing::internal::CaptureStdout();
        HostState::instance()->handleRequest(request.dump());
        ASSERT_TRUE(waitForLaunchesIdle(20000));
        std::string log = testing::internal::GetCapturedStdout();
        EXPECT_NE(log.find("run_tool dropped: [json.exception."), std::string::npos) << log;
        EXPECT_EQ(log.find("sendMsg datas:"), std::string::npos) << log;
        EXPECT_EQ(testsupport::pendingToolSlot(), (testsupport::PendingSlot{"", 0}));
    }
}

// A tool whose client never connects: the request, then the timer's retries, eleven
// attempts in all; the next retry gives the request up. Only the first starts the tool.
TEST_F(ToolRunner, ElevenAttemptsThenGivenUp) {
    std::wstring exe = testsupport::prepareTool(
        folder, L"kvtr_never_connects.exe", {{"connect_delay_ms", "never"}, {"life_ms", "60000"}});
    std::string request = runToolRequest(utf8(exe));
    testing::internal::CaptureStdout();
    HostState::instance()->handleRequest(request);
    ASSERT_TRUE(waitForLaunchesIdle(20000)); // the first attempt ends after its start
    EXPECT_EQ(testsupport::pendingToolSlot(), (testsupport::PendingSlot{request, 1}));
    for (int32_t attempt = 2; attempt <= 11; ++attempt) {
        ASSERT_TRUE(testsupport::retryPendingToolNow());
        EXPECT_EQ(testsupport::pendingToolSlot(), (testsupport::PendingSlot{request, attempt}));
    }
    ASSERT_TRUE(testsupport::retryPendingToolNow());
    EXPECT_EQ(testsupport::pendingToolSlot(), (testsupport::PendingSlot{"", 0}));
    std::string log = testing::internal::GetCapturedStdout();
    size_t handedOn = 0;
    for (size_t at = log.find("sendMsg datas:{\"action_type\":\"run_tool\"");
         at != std::string::npos;
         at = log.find("sendMsg datas:{\"action_type\":\"run_tool\"", at + 1))
        ++handedOn;
    EXPECT_EQ(handedOn, 10u) << log; // the first attempt found it not yet running
    EXPECT_EQ(testsupport::countChildrenNamed(L"kvtr_never_connects.exe"), 1u);
    testsupport::endProcessesNamed(L"kvtr_never_connects.exe");
}

// A request answered at once, "app not found" or dropped for a running tool without
// "data"."function", leaves the pending request as it was: its program, gone by then, is
// not started again, and it gets its eleven attempts, no more.
TEST_F(ToolRunner, ARequestAnsweredAtOnceLeavesThePendingOneAsItWas) {
    std::wstring pendingExe = testsupport::prepareTool(
        folder, L"kvtr_kept_pending.exe", {{"connect_delay_ms", "never"}, {"life_ms", "1"}});
    std::wstring runningExe = testsupport::prepareTool(
        folder, L"kvtr_running_b.exe", {{"connect_delay_ms", "never"}, {"life_ms", "60000"}});
    testsupport::StartedProgram running(runningExe);
    nlohmann::json withoutFunction = nlohmann::json::parse(runToolRequest(utf8(runningExe)));
    withoutFunction["data"].erase("function");
    struct Case {
        const char* name;
        std::string request;
        const char* logged;
    } cases[] = {
        {"no program", runToolRequest(utf8(folder + L"\\missing_b.exe")), "app not found"},
        {"no function", withoutFunction.dump(), "run_tool dropped: "},
    };
    std::string pending = runToolRequest(utf8(pendingExe));
    std::string log;
    auto captured = [&](const std::function<void()>& action) {
        testing::internal::CaptureStdout();
        action();
        std::string text = testing::internal::GetCapturedStdout();
        log += text;
        return text;
    };
    captured([&] {
        HostState::instance()->handleRequest(pending);
        waitForLaunchesIdle(20000); // its log is written on the launch thread
    });
    int32_t attempts = 1;
    ASSERT_EQ(testsupport::pendingToolSlot(), (testsupport::PendingSlot{pending, attempts}));
    ASSERT_TRUE(testsupport::waitUntil(
        [] { return testsupport::countChildrenNamed(L"kvtr_kept_pending.exe") == 0; }, 20000));
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        std::string said = captured([&] {
            HostState::instance()->handleRequest(c.request);
            waitForLaunchesIdle(20000);
        });
        EXPECT_NE(said.find(c.logged), std::string::npos) << said;
        EXPECT_EQ(testsupport::pendingToolSlot(), (testsupport::PendingSlot{pending, attempts}));
        captured([] { testsupport::retryPendingToolNow(); });
        EXPECT_EQ(testsupport::pendingToolSlot(), (testsupport::PendingSlot{pending, ++attempts}));
    }
    for (int32_t next = attempts + 1; next <= 11; ++next) {
        captured([] { testsupport::retryPendingToolNow(); });
        EXPECT_EQ(testsupport::pendingToolSlot(), (testsupport::PendingSlot{pending, next}));
    }
    captured([] { testsupport::retryPendingToolNow(); });
    EXPECT_EQ(testsupport::pendingToolSlot(), (testsupport::PendingSlot{"", 0}));
    size_t starts = 0;
    for (size_t at = log.find("start \"kvtr_kept_pending.exe\""); at != std::string::npos;
         at = log.find("start \"kvtr_kept_pending.exe\"", at + 1))
        ++starts;
    EXPECT_EQ(starts, 1u) << log;
}

std::wstring lowerCase(std::wstring text) {
    for (wchar_t& c : text)
        c = wchar_t(std::towlower(c));
    return text;
}

// Image paths (lower case) of the programs this process started that still run; the
// consoles made for them do not count.
std::vector<std::wstring> childImages() {
    std::vector<std::wstring> images;
    HANDLE snapshot = CreateToolhelp32Snapshot(TH32CS_SNAPPROCESS, 0);
    if (snapshot == INVALID_HANDLE_VALUE)
        return images;
    PROCESSENTRY32W entry = {};
    entry.dwSize = sizeof entry;
    for (BOOL more = Process32FirstW(snapshot, &entry); more;
         more = Process32NextW(snapshot, &entry)) {
        if (entry.th32ParentProcessID != GetCurrentProcessId())
            continue;
        HANDLE process = OpenProcess(PROCESS_QUERY_LIMITED_INFORMATION, FALSE, entry.th32ProcessID);
        wchar_t path[1024] = {0};
        DWORD size = 1024;
        if (process != nullptr && QueryFullProcessImageNameW(process, 0, path, &size)) {
            // Folders given in their short form, as for paths past MAX_PATH, named in full.
            wchar_t longPath[1024] = {0};
            DWORD longSize = GetLongPathNameW(path, longPath, 1024);
            std::wstring image = lowerCase(longSize > 0 && longSize < 1024 ? longPath : path);
            if (image.size() < 11 || image.substr(image.size() - 11) != L"conhost.exe")
                images.push_back(image);
        }
        if (process != nullptr)
            CloseHandle(process);
    }
    CloseHandle(snapshot);
    return images;
}

// Removes a folder and all it holds, through the Win32 calls, which take "\\?\" paths of
// any length.
bool removeTree(const std::wstring& path) {
    WIN32_FIND_DATAW entry;
    HANDLE find = FindFirstFileW((path + L"\\*").c_str(), &entry);
    if (find != INVALID_HANDLE_VALUE) {
        do {
            std::wstring name = entry.cFileName;
            if (name == L"." || name == L"..")
                continue;
            std::wstring child = path + L"\\" + name;
            if (entry.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY)
                removeTree(child);
            else
                DeleteFileW(child.c_str());
        } while (FindNextFileW(find, &entry));
        FindClose(find);
    }
    return RemoveDirectoryW(path.c_str()) != 0;
}

void writeBatch(const std::wstring& path, const char* marker) {
    fs::create_directories(fs::path(path).parent_path());
    std::ofstream(fs::path(path), std::ios::binary) << "@echo ran> \"%~dp0" << marker << "\"\r\n";
}

// Whatever a path holds, the file that was checked is the one started: a relative name
// is taken in the current folder (not the host's own folder, which holds a program of
// that name too), "%...%" is part of the name, a folder or an empty path starts nothing,
// and a batch file runs quoted whole. A batch file whose path holds "%" cannot be quoted
// against the command processor and is not started. Whether a file is a batch file is
// decided on the name the system opens: a trailing dot or space is not part of it, and a
// path holding U+0000 (after which the system reads no more, while an extension may
// follow) or another character no name can hold names no file at all.
TEST_F(ToolRunner, TheCheckedFileIsTheFileStarted) {
    std::wstring here = folder + L"\\current";
    const testsupport::StandInSettings quiet = {{"connect_delay_ms", "never"},
                                                {"life_ms", "60000"}};
    // Past MAX_PATH: the whole path counts, however long.
    std::wstring longFolder = folder + L"\\" + std::wstring(120, L'l') + L"\\" +
                              std::wstring(120, L'm') + L"\\" + std::wstring(60, L'n');
    for (const std::wstring& sub :
         {here, folder + L"\\%KVTR_USER%", folder + L"\\expanded", longFolder})
        fs::create_directories(sub);
    std::wstring longPath = testsupport::prepareTool(
        longFolder, L"kvtr_long.exe", {{"connect_delay_ms", "never"}, {"life_ms", "60000"}});
    std::wstring relative = testsupport::prepareTool(here, L"kvstandin_tool.exe", quiet);
    std::wstring literal =
        testsupport::prepareTool(folder + L"\\%KVTR_USER%", L"kvtr_literal.exe", quiet);
    testsupport::prepareTool(folder + L"\\expanded", L"kvtr_literal.exe", quiet);
    setEnvironment(L"KVTR_USER", L"expanded");
    fs::create_directories(folder + L"\\kvtr_folder.exe");
    std::wstring batch = folder + L"\\batch\\kvtr a&kvtr_b.bat";
    writeBatch(batch, "ran.txt");
    writeBatch(here + L"\\kvtr_b.bat", "beside.txt");
    std::wstring percentBatch = folder + L"\\%KVTR_USER%\\kvtr_pct.bat";
    writeBatch(percentBatch, "ran.txt");
    writeBatch(folder + L"\\expanded\\kvtr_pct.bat", "ran.txt");
    std::wstring dotBatch = folder + L"\\batch\\kvtr_dot.bat";
    writeBatch(dotBatch, "dot.txt");
    std::wstring spaceBatch = folder + L"\\batch\\kvtr_space.bat";
    writeBatch(spaceBatch, "space.txt");
    const std::string nul(1, '\0');

    wchar_t previous[MAX_PATH] = {0};
    GetCurrentDirectoryW(MAX_PATH, previous);
    ASSERT_TRUE(SetCurrentDirectoryW(here.c_str()));
    struct Case {
        std::string path;
        std::wstring startedImage; // "" when no program may start
        std::wstring marker;       // the file the batch file writes, "" for none
        std::wstring endName;      // programs to end after the case
    } cases[] = {
        {"kvstandin_tool.exe", relative, L"", L"kvstandin_tool.exe"},
        {utf8(literal), literal, L"", L"kvtr_literal.exe"},
        {utf8(longPath), longPath, L"", L"kvtr_long.exe"},
        {utf8(folder + L"\\kvtr_folder.exe"), L"", L"", L""},
        {"", L"", L"", L""},
        {utf8(batch), L"", folder + L"\\batch\\ran.txt", L""},
        {utf8(percentBatch), L"", L"", L""},
        {utf8(percentBatch) + nul + ".exe", L"", L"", L""},
        {utf8(percentBatch) + nul, L"", L"", L""},
        {utf8(percentBatch) + ".", L"", L"", L""},
        {utf8(percentBatch) + " ", L"", L"", L""},
        {utf8(percentBatch) + ". .", L"", L"", L""},
        {utf8(dotBatch) + ".", L"", folder + L"\\batch\\dot.txt", L""},
        {utf8(spaceBatch) + " ", L"", folder + L"\\batch\\space.txt", L""},
        {"\\\\?\\" + utf8(literal), literal, L"", L"kvtr_literal.exe"},
        {utf8(literal) + nul + "x", L"", L"", L""},
        {utf8(literal) + ":stream", L"", L"", L""},
        {utf8(literal) + "|more", L"", L"", L""},
        {"kvstandin_tool.exe*", L"", L"", L""},
        {"CON", L"", L"", L""},
        {"NUL", L"", L"", L""},
        {"\\\\.\\pipe\\kvtr_pipe", L"", L"", L""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(escapeControlBytes(c.path));
        testing::internal::CaptureStdout();
        HostState::instance()->runTool(runToolRequest(c.path));
        ASSERT_TRUE(waitForLaunchesIdle(20000));
        std::string log = testing::internal::GetCapturedStdout();
        std::vector<std::wstring> children = childImages();
        if (!c.startedImage.empty()) {
            EXPECT_EQ(children, std::vector<std::wstring>{lowerCase(c.startedImage)}) << log;
        } else if (c.marker.empty()) {
            EXPECT_EQ(children, std::vector<std::wstring>{}) << log;
        }
        if (!c.marker.empty()) {
            EXPECT_TRUE(testsupport::waitUntil([&] { return fs::exists(c.marker); }, 20000));
            EXPECT_TRUE(testsupport::waitUntil([] { return childImages().empty(); }, 20000));
        }
        if (!c.endName.empty())
            testsupport::endProcessesNamed(c.endName);
        testsupport::setPendingToolSlot("", 0);
    }
    SetCurrentDirectoryW(previous);
    // Nothing beside the batch file ran, and nothing in the place "%...%" expands to.
    EXPECT_FALSE(fs::exists(here + L"\\beside.txt"));
    EXPECT_FALSE(fs::exists(folder + L"\\expanded\\ran.txt"));
    EXPECT_FALSE(fs::exists(folder + L"\\%KVTR_USER%\\ran.txt"));
    setEnvironment(L"KVTR_USER", L"");
    // The temporary folder's own clean-up cannot reach past MAX_PATH.
    EXPECT_TRUE(removeTree(L"\\\\?\\" + folder + L"\\" + std::wstring(120, L'l')));
}

// A batch file whose path holds "%" is found but not started, and the log says so rather
// than showing a start, for a tool and for the companion alike.
TEST_F(ToolRunner, ABatchFileNotStartedForItsPercentIsLoggedSo) {
    std::wstring batch = folder + L"\\%KVTR_NONE%\\kvtr_pb.bat";
    writeBatch(batch, "ran.txt");
    setEnvironment(L"Kavelo", batch);
    const std::string refused =
        "not started \"kvtr_pb.bat\": a batch file whose path holds \"%\"\n";
    struct Case {
        const char* name;
        std::function<void()> launch;
        std::string line;
    } cases[] = {
        {"tool", [&] { HostState::instance()->runTool(runToolRequest(utf8(batch))); }, refused},
        {"companion", [] { HostState::instance()->launchCompanion(); }, "[Kavelo]" + refused},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        testing::internal::CaptureStdout();
        c.launch();
        ASSERT_TRUE(waitForLaunchesIdle(20000));
        std::string log = testing::internal::GetCapturedStdout();
        EXPECT_NE(log.find(c.line), std::string::npos) << log;
        EXPECT_EQ(log.find("start "), std::string::npos) << log;
        EXPECT_EQ(childImages(), std::vector<std::wstring>{}) << log;
        testsupport::setPendingToolSlot("", 0);
    }
    EXPECT_FALSE(fs::exists(folder + L"\\%KVTR_NONE%\\ran.txt"));
}

// A verbatim path never names a file of the host's current folder. "\\?\X:\..." names the
// drive's path, however long, and runs the file there; every other "\\?\" or "\\.\" form
// (an object-manager name, a volume's name, a device, a bare name, a drive without its
// root) is a missing program, answered "app not found", and the decoy that stands where its
// prefix taken off would lead, under the current folder, does not run.
TEST_F(ToolRunner, VerbatimPathsNeverNameTheCurrentFolder) {
    std::wstring here = folder + L"\\current";
    const testsupport::StandInSettings quiet = {{"connect_delay_ms", "never"},
                                                {"life_ms", "60000"}};
    const std::wstring volume = L"Volume{4b1c2d3e-0000-4000-8000-00000000a35e}";
    std::vector<std::wstring> programs = {L"kvtr_named.exe", L"kvtr_vlong.exe"};
    // Where a prefix taken off would lead: decoys of the current folder.
    for (const std::wstring& decoy : std::vector<std::wstring>{
             L"GLOBALROOT\\Device\\HarddiskVolume9\\kvtr_gr.exe", L"kvtr_rel\\kvtr_vr.exe",
             L"kvtr_bare.exe", L"UNC\\kvtr_uncrel.exe", L"kvtr_drel.exe", L"pipe\\kvtr_dev.exe",
             volume + L"\\kvtr_vol.exe"}) {
        fs::path file(here + L"\\" + decoy);
        fs::create_directories(file.parent_path());
        testsupport::prepareTool(file.parent_path().wstring(), file.filename().wstring(), quiet);
        programs.push_back(file.filename().wstring());
    }
    fs::create_directories(folder + L"\\named");
    std::wstring named = testsupport::prepareTool(folder + L"\\named", L"kvtr_named.exe", quiet);
    std::wstring longFolder =
        folder + L"\\" + std::wstring(120, L'v') + L"\\" + std::wstring(120, L'w');
    fs::create_directories(longFolder);
    std::wstring longNamed = testsupport::prepareTool(longFolder, L"kvtr_vlong.exe", quiet);
    const std::string drive = utf8(here.substr(0, 2)); // "C:", the current folder's drive

    wchar_t previous[MAX_PATH] = {0};
    GetCurrentDirectoryW(MAX_PATH, previous);
    ASSERT_TRUE(SetCurrentDirectoryW(here.c_str()));
    struct Case {
        std::string path;
        std::wstring startedImage; // "" for a missing program
    } cases[] = {
        {"\\\\?\\" + utf8(named), named},
        {"\\\\?\\" + utf8(longNamed), longNamed},
        {"\\\\?\\GLOBALROOT\\Device\\HarddiskVolume9\\kvtr_gr.exe", L""},
        {"\\\\?\\" + utf8(volume) + "\\kvtr_vol.exe", L""},
        {"\\\\?\\kvtr_rel\\kvtr_vr.exe", L""},
        {"\\\\?\\kvtr_bare.exe", L""},
        {"\\\\?\\.\\kvtr_bare.exe", L""},
        {"\\\\?\\kvtr_rel\\..\\kvtr_bare.exe", L""},
        {"\\\\?\\UNC\\kvtr_uncrel.exe", L""},
        {"\\\\?\\UNC\\.\\" + utf8(named), L""},
        {"\\\\?\\" + drive + "kvtr_drel.exe", L""},
        {"\\\\.\\kvtr_rel\\kvtr_vr.exe", L""},
        {"\\\\.\\pipe\\kvtr_dev.exe", L""},
        {"//?/kvtr_rel/kvtr_vr.exe", L""},
        {"\\\\.\\" + utf8(named), L""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.path);
        testing::internal::CaptureStdout();
        HostState::instance()->runTool(runToolRequest(c.path));
        ASSERT_TRUE(waitForLaunchesIdle(20000));
        std::string log = testing::internal::GetCapturedStdout();
        if (c.startedImage.empty()) {
            EXPECT_NE(log.find("app not found"), std::string::npos) << log;
            EXPECT_EQ(childImages(), std::vector<std::wstring>{}) << log;
        } else {
            EXPECT_EQ(childImages(), std::vector<std::wstring>{lowerCase(c.startedImage)}) << log;
        }
        for (const std::wstring& program : programs)
            if (testsupport::countChildrenNamed(program) != 0)
                testsupport::endProcessesNamed(program);
        testsupport::setPendingToolSlot("", 0);
    }
    SetCurrentDirectoryW(previous);
    EXPECT_TRUE(removeTree(L"\\\\?\\" + folder + L"\\" + std::wstring(120, L'v')));
}

// "\\?\UNC\server\share\..." names the file on the share, as "\\server\share\..." does.
TEST_F(ToolRunner, AVerbatimShareNamesTheFileOnTheShare) {
    std::wstring share = testsupport::wineShareFolder(L"kvtr_server", L"kvtr_share");
    if (share.empty())
        GTEST_SKIP() << "no Wine prefix to serve a share from";
    fs::path unc = fs::path(share).parent_path().parent_path();
    bool uncExisted = fs::exists(unc);
    fs::create_directories(share);
    testsupport::prepareTool(share, L"kvtr_on_share.exe",
                             {{"connect_delay_ms", "never"}, {"life_ms", "60000"}});
    for (const char* path : {"\\\\kvtr_server\\kvtr_share\\kvtr_on_share.exe",
                             "\\\\?\\UNC\\kvtr_server\\kvtr_share\\kvtr_on_share.exe",
                             "\\\\?\\unc\\kvtr_server\\kvtr_share\\.\\kvtr_on_share.exe"}) {
        SCOPED_TRACE(path);
        testing::internal::CaptureStdout();
        HostState::instance()->runTool(runToolRequest(path));
        ASSERT_TRUE(waitForLaunchesIdle(20000));
        std::string log = testing::internal::GetCapturedStdout();
        EXPECT_EQ(testsupport::countChildrenNamed(L"kvtr_on_share.exe"), 1u) << log;
        testsupport::endProcessesNamed(L"kvtr_on_share.exe");
        testsupport::setPendingToolSlot("", 0);
    }
    EXPECT_TRUE(removeTree(unc / L"kvtr_server"));
    if (!uncExisted)
        fs::remove(unc);
}

// Without a path to the companion, its launcher starts nothing.
TEST_F(ToolRunner, NoCompanionPathStartsNothing) {
    testing::internal::CaptureStdout();
    EXPECT_EQ(HostState::instance()->launchCompanion(), 0);
    ASSERT_TRUE(waitForLaunchesIdle(20000));
    EXPECT_EQ(testing::internal::GetCapturedStdout(),
              "Kavelo\nget app data from env:\n[Kavelo]start \"\" pid:0000000000000000\n");
    EXPECT_EQ(childImages(), std::vector<std::wstring>{});
}

} // namespace

namespace {

// The stand-in programs the end-to-end tests rely on: a window titled by its settings,
// ready at once, and the companion's image beside the companion.
TEST(StandInPrograms, ShowTheirWindowsAtOnce) {
    std::wstring folder = testsupport::freshTempFolder(L"stand_ins");
    std::wstring tool = testsupport::prepareTool(
        folder, L"kvtr_window_check.exe",
        {{"title", "Stand-in Check"}, {"show", "minimized"}, {"connect_delay_ms", "never"}});
    std::wstring companion =
        testsupport::prepareCompanion(folder + L"\\companion", {{"connect_delay_ms", "never"}});
    EXPECT_TRUE(
        fs::exists(folder + L"\\companion\\data\\flutter_assets\\assets\\env\\floating.png"));
    {
        testsupport::StartedProgram toolProgram(tool);
        testsupport::StartedProgram companionProgram(companion);
        ASSERT_TRUE(toolProgram.running());
        HWND toolWindow = FindWindowW(nullptr, L"Stand-in Check");
        ASSERT_NE(toolWindow, nullptr);
        EXPECT_TRUE(IsIconic(toolWindow));
        HWND companionWindow = FindWindowW(L"FLUTTER_RUNNER_WIN32_WINDOW", L"Kavelo");
        ASSERT_NE(companionWindow, nullptr);
        DWORD pid = 0;
        GetWindowThreadProcessId(companionWindow, &pid);
        EXPECT_EQ(pid, companionProgram.pid());
        EXPECT_EQ(testsupport::findProcessNamed(L"kvtr_window_check.exe"), toolProgram.pid());
    }
    EXPECT_EQ(testsupport::findProcessNamed(L"kvtr_window_check.exe"), 0u);
    EXPECT_FALSE(testsupport::readReceived(tool).opened);
}

} // namespace
