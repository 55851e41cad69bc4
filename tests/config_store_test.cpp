#include <gtest/gtest.h>

#include <windows.h>

#include <atomic>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <future>
#include <memory>
#include <optional>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include <nlohmann/json.hpp>

#include "controller/ConfigInPlaceWrite.h"
#include "controller/ConfigStore.h"
#include "controller/HostState.h"
#include "controller/TextUtils.h"
#include "tests/support/CaptureStdout.h"
#include "tests/support/FileHolder.h"
#include "tests/support/JsonReaderProcess.h"
#include "tests/support/TempAppData.h"

namespace fs = std::filesystem;
using nlohmann::json;

namespace {

// APPDATA for one test: a fresh folder, or a path below it (not created) when given.
class AppData {
  public:
    explicit AppData(const std::wstring& sub = L"")
        : appData_(sub.empty() ? temp_.folder() : temp_.folder() / sub) {
        if (!sub.empty())
            testsupport::setEnvironment(L"APPDATA", appData_.wstring());
    }
    const fs::path& root() const { return temp_.folder(); }
    const fs::path& appData() const { return appData_; }
    fs::path configFile() const { return appData_ / L"Kavelo" / L"Usr" / L"plugin_config.json"; }
    void unset() { testsupport::unsetEnvironment(L"APPDATA"); }

  private:
    testsupport::TempAppData temp_;
    fs::path appData_;
};

void writeRaw(const fs::path& path, const std::string& text) {
    fs::create_directories(path.parent_path());
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out << text;
}

std::string readRaw(const fs::path& path) {
    std::ifstream in(path, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

std::vector<std::string> filesIn(const fs::path& folder) {
    std::vector<std::string> names;
    for (const auto& entry : fs::directory_iterator(folder))
        names.push_back(entry.path().filename().u8string());
    return names;
}

class ConfigStore : public testing::Test {
  protected:
    HostState* state = HostState::instance();

    // A request answered by the started plug-in: its reply, or "<threw> " and why when it
    // failed (no reply goes out), and the log it wrote.
    struct Answer {
        std::string reply, log;
    };
    Answer ask(const std::string& request) {
        Answer answer;
        state->started = true;
        testing::internal::CaptureStdout();
        try {
            answer.reply = state->handleRequest(request);
        } catch (const std::exception& e) {
            answer.reply = std::string("<threw> ") + e.what();
        }
        answer.log = testing::internal::GetCapturedStdout();
        state->started = false;
        return answer;
    }
};

TEST_F(ConfigStore, PathFollowsAppData) {
    AppData appData;
    EXPECT_EQ(configFilePath(), appData.configFile());
    EXPECT_EQ(configFilePath().filename().u8string(), "plugin_config.json");
}

TEST_F(ConfigStore, PathOfAppDataInTheAnsiCodePage) {
    if (GetACP() != 1252)
        GTEST_SKIP() << "needs a code page with e-acute";
    AppData appData(L"caf\x00E9");
    EXPECT_EQ(configFilePath(), appData.configFile());
    setConfigKey("k", 1);
    EXPECT_EQ(readRaw(appData.configFile()), "{\"k\":1}");
}

// A profile whose name the ANSI code page cannot hold ("Тест" on code page 1252): the
// store is found there all the same, read and written.
TEST_F(ConfigStore, PathOfAppDataOutsideTheAnsiCodePage) {
    AppData appData(L"\x0422\x0435\x0441\x0442");
    writeRaw(appData.configFile(), "{\"user_info\":{\"name\":\"ann\"}}");
    EXPECT_EQ(configFilePath(), appData.configFile());
    const std::string to = R"(,"from":"kavelo_main","to":"ps_native"})";
    EXPECT_EQ(ask(R"({"action_type":"get_user_info")" + to).reply,
              R"({"action_type":"return","data":{"code":1,"data":{"name":"ann"},"msg":"success"},)"
              R"("from":"ps_native","to":"kavelo_main"})");
    EXPECT_EQ(ask(R"({"action_type":"set_tool_list","data":[1])" + to).reply,
              R"({"action_type":"return","data":{"code":1,"msg":"success"},)"
              R"("from":"ps_native","to":"kavelo_main"})");
    EXPECT_EQ(readRaw(appData.configFile()), "{\"tools\":[1],\"user_info\":{\"name\":\"ann\"}}");
}

TEST_F(ConfigStore, NoFileReadsEmptyWithoutLogLine) {
    AppData appData;
    testing::internal::CaptureStdout();
    EXPECT_EQ(state->readConfig(), "");
    EXPECT_EQ(testing::internal::GetCapturedStdout(), "");
}

TEST_F(ConfigStore, LogLinesQuoteThePath) {
    AppData appData;
    std::string quoted = "\"";
    for (char c : appData.configFile().u8string()) {
        if (c == '\\')
            quoted += '\\';
        quoted += c;
    }
    quoted += '"';
    ASSERT_NE(quoted.find("\\\\Kavelo\\\\Usr\\\\plugin_config.json\""), std::string::npos);

    testing::internal::CaptureStdout();
    state->writeConfig("{\"a\":1}");
    EXPECT_EQ(state->readConfig(), "{\"a\":1}");
    EXPECT_EQ(testing::internal::GetCapturedStdout(),
              "write config to " + quoted + "\nread file from " + quoted + "\n");
}

TEST_F(ConfigStore, WriteCreatesMissingFoldersAndLeavesNoTemporaryFile) {
    AppData appData(L"deep\\er");
    ASSERT_FALSE(fs::exists(appData.appData()));
    setConfigKey("user_info", {{"name", "\xE5\xBC\xA0\xE4\xB8\x89"}});
    // Non-ASCII text stays raw UTF-8, never \u escapes.
    EXPECT_EQ(readRaw(appData.configFile()),
              "{\"user_info\":{\"name\":\"\xE5\xBC\xA0\xE4\xB8\x89\"}}");
    EXPECT_EQ(filesIn(appData.configFile().parent_path()),
              std::vector<std::string>{"plugin_config.json"});
}

TEST_F(ConfigStore, AppDataUnsetUsesTheCurrentFolder) {
    AppData appData;
    appData.unset();
    fs::path oldFolder = fs::current_path();
    fs::current_path(appData.root());
    EXPECT_EQ(configFilePath(), fs::path(L"Kavelo\\Usr\\plugin_config.json"));
    EXPECT_EQ(state->readConfig(), "");
    setConfigKey("tools", json::array({1}));
    EXPECT_EQ(readRaw(appData.root() / L"Kavelo\\Usr\\plugin_config.json"), "{\"tools\":[1]}");
    fs::current_path(oldFolder);
}

struct StoredCase {
    const char* name;
    std::string before;
    std::string after; // "" when setConfigKey must fail and leave the file alone
};

TEST_F(ConfigStore, SetKeyOverStoredTexts) {
    const std::vector<StoredCase> cases = {
        {"empty file", "", "{\"tools\":[1,2]}"},
        {"null", "null", "{\"tools\":[1,2]}"},
        {"other keys survive, sorted", "{\"z\":1,\"app_info\":{\"app_path\":\"x\"}}",
         "{\"app_info\":{\"app_path\":\"x\"},\"tools\":[1,2],\"z\":1}"},
        {"key replaced", "{\"tools\":\"old\"}", "{\"tools\":[1,2]}"},
        {"companion layout", "{\n  \"app_info\" : {\"app_path\": \"y\"}\r\n}\r\n",
         "{\"app_info\":{\"app_path\":\"y\"},\"tools\":[1,2]}"},
        {"malformed", "{\"tools\":", ""},
        {"comment", "{/* c */\"a\":1}", ""},
        {"array", "[]", ""},
        {"number", "5", ""},
    };
    for (const StoredCase& c : cases) {
        AppData appData;
        writeRaw(appData.configFile(), c.before);
        EXPECT_EQ(state->readConfig(), c.before) << c.name;
        if (c.after.empty()) {
            EXPECT_ANY_THROW(setConfigKey("tools", json::array({1, 2}))) << c.name;
            EXPECT_EQ(readRaw(appData.configFile()), c.before) << c.name;
        } else {
            setConfigKey("tools", json::array({1, 2}));
            EXPECT_EQ(readRaw(appData.configFile()), c.after) << c.name;
        }
    }
}

TEST_F(ConfigStore, UnreadableFileIsAnErrorNotAnEmptyStore) {
    {
        // The file's place is taken by a folder.
        AppData appData;
        fs::create_directories(appData.configFile());
        EXPECT_THROW(state->readConfig(), std::runtime_error);
        EXPECT_ANY_THROW(setConfigKey("tools", 1));
        EXPECT_TRUE(fs::is_directory(appData.configFile()));
    }
    {
        // Another program holds the file open without sharing.
        AppData appData;
        writeRaw(appData.configFile(), "{\"user_info\":{\"id\":7}}");
        HANDLE locked = CreateFileW(appData.configFile().wstring().c_str(), GENERIC_READ, 0,
                                    nullptr, OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr);
        ASSERT_NE(locked, INVALID_HANDLE_VALUE);
        EXPECT_THROW(state->readConfig(), std::runtime_error);
        EXPECT_ANY_THROW(setConfigKey("tools", 1));
        CloseHandle(locked);
        EXPECT_EQ(readRaw(appData.configFile()), "{\"user_info\":{\"id\":7}}");
        // Nothing of the failed write is left behind.
        EXPECT_EQ(filesIn(appData.configFile().parent_path()),
                  std::vector<std::string>{"plugin_config.json"});
    }
}

TEST_F(ConfigStore, FailedWriteIsReported) {
    {
        // A file where the Kavelo folder should be: the folders cannot be created.
        AppData appData;
        writeRaw(appData.appData() / L"Kavelo", "x");
        EXPECT_ANY_THROW(state->writeConfig("{}"));
    }
    {
        // A non-empty folder where the file should be: it cannot be replaced.
        AppData appData;
        writeRaw(appData.configFile() / L"inner.txt", "x");
        EXPECT_ANY_THROW(state->writeConfig("{}"));
        EXPECT_EQ(filesIn(appData.configFile().parent_path()),
                  std::vector<std::string>{"plugin_config.json"});
    }
    {
        // Text that is not UTF-8 fails before anything is written.
        AppData appData;
        EXPECT_ANY_THROW(setConfigKey("user_info", "\xFF"));
        EXPECT_FALSE(fs::exists(appData.configFile()));
    }
}

// A text of `length` bytes as the plug-in stores {"tools":"xx..."}.
std::string toolsTextOf(size_t length) {
    const std::string head = "{\"tools\":\"", tail = "\"}";
    return head + std::string(length - head.size() - tail.size(), 'x') + tail;
}

std::string setRequest(const std::string& type, const std::string& data) {
    return R"({"action_type":")" + type + R"(","data":)" + data +
           R"(,"from":"kavelo_main","to":"ps_native"})";
}

const char kSuccess[] = R"({"action_type":"return","data":{"code":1,"msg":"success"},)"
                        R"("from":"ps_native","to":"kavelo_main"})";

// What a client may store is bounded: a change whose text would pass the bound gets no
// reply, as a failed write, and the file stays as it was; one that ends at the bound is
// stored. A state for the ball past the bound is refused before it reaches the main
// thread's queue, and the main thread's own change is refused the same way.
TEST_F(ConfigStore, AChangePastTheBoundIsRefusedAndTheFileKept) {
    const std::string before = "{\"user_info\":{\"id\":7}}";
    const std::string beforeData = "{\"id\":7}";
    // "data" texts whose stored file is exactly kMaxConfigBytes long, and one byte more.
    const size_t atBound = kMaxConfigBytes - before.size() - std::string(",\"tools\":\"\"").size();
    struct Case {
        const char* name;
        std::string request; // "" for the main thread's change of "float_info"
        bool stored;
    } cases[] = {
        {"set_tool_list at the bound",
         setRequest("set_tool_list", "\"" + std::string(atBound, 'x') + "\""), true},
        {"set_tool_list past it",
         setRequest("set_tool_list", "\"" + std::string(atBound + 1, 'x') + "\""), false},
        {"set_user_info past it",
         setRequest("set_user_info", "\"" + std::string(kMaxConfigBytes, 'x') + "\""), false},
        {"update_float_stat past it",
         setRequest("update_float_stat",
                    "{\"stat\":true,\"x\":\"" + std::string(kMaxConfigBytes, 'x') + "\"}"),
         false},
        {"the main thread's ball state past it", "", false},
    };
    for (const Case& c : cases) {
        AppData appData;
        std::string stored = before;
        if (c.request.empty())
            stored = "{\"tools\":\"" + std::string(kMaxConfigBytes - 40, 'x') + "\"}";
        writeRaw(appData.configFile(), stored);
        size_t queued = state->workQueue.size();
        if (c.request.empty()) {
            testsupport::CaptureStdout out;
            EXPECT_THROW(setConfigKey("float_info",
                                      {{"stat", true}, {"temp_path", ""}, {"pad", "0123456789"}}),
                         std::length_error)
                << c.name;
            EXPECT_NE(out.text().find("write config error: the new text of"), std::string::npos)
                << c.name;
        } else {
            Answer answer = ask(c.request);
            if (c.stored) {
                EXPECT_EQ(answer.reply, kSuccess) << c.name;
            } else {
                EXPECT_EQ(answer.reply.rfind("<threw> ", 0), 0u) << c.name << answer.reply;
                EXPECT_NE(answer.log.find("write config error: "), std::string::npos) << c.name;
            }
        }
        EXPECT_EQ(state->workQueue.size(), queued) << c.name;
        std::string now = readRaw(appData.configFile());
        if (c.stored) {
            EXPECT_EQ(now.size(), kMaxConfigBytes) << c.name;
            EXPECT_EQ(now.rfind("{\"tools\":\"xxx", 0), 0u) << c.name;
        } else {
            EXPECT_TRUE(now == stored) << c.name << ": the file changed";
        }
        EXPECT_EQ(filesIn(appData.configFile().parent_path()),
                  std::vector<std::string>{"plugin_config.json"})
            << c.name;
    }
}

// A file longer than the bound that another program (the companion) wrote is read as
// ever off Photoshop's main thread; the plug-in never damages or removes it: a change that
// would keep it past the bound is refused, one that brings it within the bound is written.
TEST_F(ConfigStore, ALongerFileWrittenByAnotherProgramIsReadAndKept) {
    AppData appData;
    const std::string longer = toolsTextOf(kMaxConfigBytes + 1000);
    writeRaw(appData.configFile(), longer);
    Answer answer = ask(setRequest("get_key", "{\"key\":\"tools\"}"));
    EXPECT_TRUE(answer.reply == R"({"action_type":"return","data":{"code":1,"data":")" +
                                    longer.substr(10, longer.size() - 12) +
                                    R"(","msg":"success"},"from":"ps_native","to":"kavelo_main"})")
        << answer.reply.substr(0, 200);
    EXPECT_EQ(ask(setRequest("set_user_info", "{\"id\":7}")).reply.rfind("<threw> ", 0), 0u);
    EXPECT_TRUE(readRaw(appData.configFile()) == longer);
    EXPECT_EQ(ask(setRequest("set_tool_list", "[1]")).reply, kSuccess);
    EXPECT_EQ(readRaw(appData.configFile()), "{\"tools\":[1]}");
}

// Photoshop's main thread neither reads nor writes the file, whatever its length: there
// every read and change is refused at once, and the file is left as it is. Other threads
// read it.
TEST_F(ConfigStore, PhotoshopsMainThreadNeitherReadsNorWritesTheFile) {
    for (size_t length : {size_t(20), kMaxConfigBytes + 1, size_t(24000000)}) {
        AppData appData;
        const std::string text = toolsTextOf(length);
        writeRaw(appData.configFile(), text);
        {
            ConfigFileOffLimits mainThread;
            EXPECT_THROW(state->readConfig(), ConfigFileNotOnThisThread) << length;
            EXPECT_THROW(state->writeConfig("{}"), ConfigFileNotOnThisThread) << length;
            EXPECT_THROW(setConfigKey("tools", 1), ConfigFileNotOnThisThread) << length;
        }
        EXPECT_TRUE(readRaw(appData.configFile()) == text) << length;
        testsupport::CaptureStdout quiet;
        EXPECT_TRUE(state->readConfig() == text) << length;
    }
}

// A literal's bytes, NUL bytes included.
template <size_t N> std::string withNul(const char (&text)[N]) {
    return std::string(text, N - 1);
}

std::string nestedArrays(size_t depth) {
    return std::string(depth, '[') + std::string(depth, ']');
}

// {"tools":[0,0,...]} holding `values` values in all.
std::string toolsOfValues(size_t values) {
    std::string zeros;
    zeros.reserve(2 * values);
    for (size_t i = 2; i < values; ++i)
        zeros += i == 2 ? "0" : ",0";
    return "{\"tools\":[" + zeros + "]}";
}

// A stored text that the JSON library must not be handed as it stands: nested deeper than
// a message may be (copying or writing its tree would overflow the thread's stack), with a
// NUL byte (the library takes the text before it, and the next write would lose the rest),
// with a number too long to convert in good time, with more values than a file the plug-in
// writes can hold, or longer than any file the plug-in reads. Each counts as a file that
// cannot be parsed: every request that reads or changes it fails without a reply, and the
// file stays as it is. Texts at the bounds are read as ever.
TEST_F(ConfigStore, AFilePastTheReadBoundsIsOneThatCannotBeParsed) {
    struct Case {
        const char* name;
        std::string text;
        bool read;
    } cases[] = {
        {"tools nested 50,000 deep", "{\"tools\":" + nestedArrays(50000) + "}", false},
        {"tools nested one level too deep", "{\"tools\":" + nestedArrays(kMaxConfigDepth) + "}",
         false},
        {"nested to the bound", "{\"tools\":" + nestedArrays(kMaxConfigDepth - 1) + "}", true},
        {"a NUL byte after the object", withNul("{\"tools\":[1]}\0{\"app_info\":2}"), false},
        {"a NUL byte in a string", withNul("{\"tools\":\"a\0b\"}"), false},
        // Numbers are read as the link reads them, in time linear in their digits.
        {"a number of 1,000,000 digits", "{\"tools\":[0." + std::string(999998, '5') + "]}", true},
        {"one value too many", toolsOfValues(kMaxConfigValues + 1), false},
        {"as many values as may be", toolsOfValues(kMaxConfigValues), true},
        {"longer than any file read", toolsTextOf(kMaxConfigReadBytes + 1), false},
        {"as long as a file read may be", toolsTextOf(kMaxConfigReadBytes), true},
    };
    const std::string requests[] = {
        setRequest("get_key", "{\"key\":\"tools\"}"), setRequest("get_tool_list", "null"),
        setRequest("get_user_info", "null"),          setRequest("set_user_info", "{\"id\":7}"),
        setRequest("get_device_info", "null"),
    };
    for (const Case& c : cases) {
        AppData appData;
        writeRaw(appData.configFile(), c.text);
        if (c.read) {
            EXPECT_TRUE(state->readConfig() == c.text) << c.name;
            std::string reply = ask(requests[0]).reply;
            EXPECT_EQ(reply.rfind(R"({"action_type":"return","data":{"code":1,"data":)", 0), 0u)
                << c.name << ": " << reply.substr(0, 200);
            continue;
        }
        EXPECT_THROW(state->readConfig(), std::runtime_error) << c.name;
        for (const std::string& request : requests) {
            std::string reply = ask(request).reply;
            EXPECT_EQ(reply.rfind("<threw> ", 0), 0u) << c.name << ": " << reply.substr(0, 200);
        }
        EXPECT_TRUE(readRaw(appData.configFile()) == c.text) << c.name << ": the file changed";
    }
}

// Another program's save as the companion makes one, on a thread of its own: it empties the
// file through its handle, then, when told, writes its text and closes the file.
class TwoStepSave {
  public:
    TwoStepSave(const fs::path& path, const std::string& text)
        : thread_([this, path, text] { run(path, text); }) {
        emptied_.get_future().wait();
    }
    ~TwoStepSave() {
        writeNow();
        thread_.join();
    }
    void writeNow() {
        if (told_)
            return;
        told_ = true;
        go_.set_value();
        written_.get_future().wait();
    }

  private:
    void run(const fs::path& path, const std::string& text) {
        HANDLE file = CreateFileW(path.wstring().c_str(), GENERIC_WRITE,
                                  FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr,
                                  TRUNCATE_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr);
        emptied_.set_value();
        go_.get_future().wait();
        DWORD done = 0;
        if (file != INVALID_HANDLE_VALUE) {
            WriteFile(file, text.data(), DWORD(text.size()), &done, nullptr);
            CloseHandle(file);
        }
        written_.set_value();
    }

    std::promise<void> emptied_, go_, written_;
    bool told_ = false;
    std::thread thread_;
};

// The save that the next pause of the store's read lands, if any, and the pauses made.
TwoStepSave* g_saveInThePause = nullptr;
int g_pauses = 0;

void pauseLandingTheSave(std::chrono::milliseconds pause) {
    ++g_pauses;
    if (g_saveInThePause != nullptr)
        g_saveInThePause->writeNow();
    else
        std::this_thread::sleep_for(pause);
}

// Sets the file's last write time `ago` back from now.
void setWrittenAgo(const fs::path& path, std::chrono::seconds ago) {
    HANDLE file = CreateFileW(path.wstring().c_str(), FILE_WRITE_ATTRIBUTES,
                              FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr,
                              OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr);
    ASSERT_NE(file, INVALID_HANDLE_VALUE);
    FILETIME now;
    GetSystemTimeAsFileTime(&now);
    ULARGE_INTEGER then;
    then.LowPart = now.dwLowDateTime;
    then.HighPart = now.dwHighDateTime;
    then.QuadPart -= uint64_t(ago.count()) * 10000000;
    FILETIME written = {then.LowPart, then.HighPart};
    EXPECT_TRUE(SetFileTime(file, nullptr, nullptr, &written));
    CloseHandle(file);
}

// A change is made while the companion saves the file: its save has emptied the file and
// not yet written it. A read that finds the file empty, and written a moment ago, waits a
// moment and reads it again, so the change keeps the keys of a save that ends in that
// moment. A file that stays empty through the wait is taken as empty, and one that was
// emptied long before (a file that is simply empty) is read once, without a pause.
TEST_F(ConfigStore, AFileFoundEmptyDuringAnotherProgramsSaveIsReadAgain) {
    const std::string companions = R"({"app_info":{"app_path":"C:\\k.exe"},"tools":[1]})";
    struct Case {
        const char* name;
        bool saveEndsInTheWait;
        std::chrono::seconds emptiedAgo;
        bool paused;
        std::string after;
    } cases[] = {
        {"the save ends while the read waits", true, std::chrono::seconds(0), true,
         R"({"app_info":{"app_path":"C:\\k.exe"},"tools":[1],"user_info":{"name":"ann"}})"},
        {"the file stays empty", false, std::chrono::seconds(0), true,
         R"({"user_info":{"name":"ann"}})"},
        {"the file was emptied seconds ago", false, std::chrono::seconds(10), false,
         R"({"user_info":{"name":"ann"}})"},
    };
    auto* sleep = g_emptyConfigPause;
    for (const Case& c : cases) {
        AppData appData;
        writeRaw(appData.configFile(), companions);
        TwoStepSave save(appData.configFile(), companions);
        ASSERT_EQ(readRaw(appData.configFile()), "") << c.name;
        if (c.emptiedAgo.count() > 0)
            setWrittenAgo(appData.configFile(), c.emptiedAgo);
        g_saveInThePause = c.saveEndsInTheWait ? &save : nullptr;
        g_pauses = 0;
        g_emptyConfigPause = pauseLandingTheSave;
        testsupport::CaptureStdout quiet;
        setConfigKey("user_info", {{"name", "ann"}});
        g_emptyConfigPause = sleep;
        g_saveInThePause = nullptr;
        EXPECT_EQ(g_pauses >= 1, c.paused) << c.name << ": " << g_pauses;
        EXPECT_EQ(readRaw(appData.configFile()), c.after) << c.name;
    }
}

// No lock is held across the pauses of a read that waits for another program's save: a
// read of another thread goes ahead meanwhile.
TEST_F(ConfigStore, AReadWaitingForAnotherProgramsSaveHoldsNoLock) {
    AppData appData;
    writeRaw(appData.configFile(), "{}");
    TwoStepSave save(appData.configFile(), "{}");
    static std::atomic<bool> lockTaken;
    lockTaken = false;
    auto* sleep = g_emptyConfigPause;
    g_emptyConfigPause = [](std::chrono::milliseconds pause) {
        // Another thread's try at the lock, made while this read pauses.
        lockTaken = lockTaken || std::async(std::launch::async, [] {
                                     bool taken = configMutex().try_lock();
                                     if (taken)
                                         configMutex().unlock();
                                     return taken;
                                 }).get();
        std::this_thread::sleep_for(pause);
    };
    testsupport::CaptureStdout quiet;
    EXPECT_EQ(state->readConfig(), "");
    g_emptyConfigPause = sleep;
    EXPECT_TRUE(lockTaken);
}

// While another program holds the file open, a write pauses between its attempts with the
// configuration lock let go: another thread's change goes ahead in that moment, and the
// waiting change, made afresh over the file that change left, keeps its key.
TEST_F(ConfigStore, AWriteWaitingForAnotherProgramsHoldLetsAnotherChangeThrough) {
    AppData appData;
    writeRaw(appData.configFile(), R"({"app_info":{"app_path":"C:\\k.exe"}})");
    testsupport::FileHolder holder(appData.configFile(), L"rw"); // the companion reading it
    ASSERT_TRUE(holder.held()) << holder.whyNotHeld();
    static std::atomic<int> otherChanges;
    otherChanges = 0;
    auto* sleep = g_configWritePause;
    g_configWritePause = [](std::chrono::milliseconds pause) {
        if (otherChanges.exchange(1) == 0) {
            std::async(std::launch::async, [] { setConfigKey("tools", json::array({1})); }).get();
            otherChanges = 2;
        }
        std::this_thread::sleep_for(pause);
    };
    testsupport::CaptureStdout quiet;
    setConfigKey("user_info", {{"name", "ann"}});
    g_configWritePause = sleep;
    EXPECT_EQ(otherChanges, 2) << "the other change went ahead during the pause";
    EXPECT_EQ(readRaw(appData.configFile()),
              R"({"app_info":{"app_path":"C:\\k.exe"},"tools":[1],"user_info":{"name":"ann"}})");
}

// A companion's list of thousands of tools (5000 entries of some 150 bytes) is well
// within the bound: stored and answered whole, as ever.
TEST_F(ConfigStore, AListOfThousandsOfToolsIsStoredAndAnswered) {
    AppData appData;
    json tools = json::array();
    for (int i = 0; i < 5000; ++i) {
        std::string n = std::to_string(100000 + i);
        tools.push_back({{"name", "tool " + n},
                         {"process", "tool" + n + ".exe"},
                         {"version", "1.0.0"},
                         {"windows_app_path",
                          "C:\\Program Files\\Kavelo\\tools\\tool" + n + "\\tool" + n + ".exe"}});
    }
    ASSERT_GT(tools.dump().size(), 5000u * 140);
    EXPECT_EQ(ask(setRequest("set_tool_list", tools.dump())).reply, kSuccess);
    EXPECT_EQ(ask(setRequest("get_tool_list", "null")).reply,
              R"({"action_type":"return","data":{"code":1,"data":)" + tools.dump() +
                  R"(,"msg":"success"},"from":"ps_native","to":"kavelo_main"})");
}

// Another program holds the file open while a request is answered. With read and write
// sharing (the companion reading it) the replace is refused and the text goes in place,
// longer or shorter than before; without write sharing nothing can write: no reply, and
// the old text stays. Either way
// the write ends within its budget of about 100 ms. The assertion only tells that budget
// from the old two seconds of retries, with room for a busy machine; the output shows the
// time measured.
TEST_F(ConfigStore, AFileHeldOpenByAnotherProgramIsWrittenInPlaceOrLeftWhole) {
    struct Case {
        const char* name;
        const wchar_t* share;
        const char* type;
        json data;
        bool written;
    } cases[] = {
        {"longer text in place", L"rw", "set_user_info", {{"name", "x"}}, true},
        {"shorter text in place", L"rw", "set_tool_list", json::array(), true},
        {"no write sharing", L"r", "set_user_info", {{"name", "x"}}, false},
    };
    json stored = {{"app_info", {{"app_path", "C:\\k.exe"}}}, {"tools", json::array()}};
    for (int i = 0; i < 200; ++i)
        stored["tools"].push_back(i);
    const std::string before = stored.dump();
    const std::string success = "{\"action_type\":\"return\",\"data\":{\"code\":1,\"msg\":"
                                "\"success\"},\"from\":\"ps_native\",\"to\":\"kavelo_main\"}";
    for (const Case& c : cases) {
        AppData appData;
        writeRaw(appData.configFile(), before);
        testsupport::FileHolder holder(appData.configFile(), c.share);
        ASSERT_TRUE(holder.held()) << c.name << ": " << holder.whyNotHeld();

        json request = {{"action_type", c.type},
                        {"data", c.data},
                        {"from", "kavelo_main"},
                        {"to", "ps_native"}};
        auto start = std::chrono::steady_clock::now();
        const std::string reply = ask(request.dump()).reply;
        auto elapsed = std::chrono::steady_clock::now() - start;
        auto ms = std::chrono::duration_cast<std::chrono::milliseconds>(elapsed).count();
        std::cout << "[ " << c.name << " ] the write took " << ms << " ms" << std::endl;
        EXPECT_LT(ms, 500) << c.name;

        if (c.written) {
            EXPECT_EQ(reply, success) << c.name;
            json expected = stored;
            expected[std::string(c.type) == "set_user_info" ? "user_info" : "tools"] = c.data;
            EXPECT_EQ(readRaw(appData.configFile()), expected.dump()) << c.name;
        } else {
            EXPECT_EQ(reply.rfind("<threw>", 0), 0u) << c.name << ": " << reply;
            EXPECT_EQ(readRaw(appData.configFile()), before) << c.name;
        }
        EXPECT_EQ(filesIn(appData.configFile().parent_path()),
                  std::vector<std::string>{"plugin_config.json"})
            << c.name;
    }
}

// The file's identity: the same after a write in place, new after a replacement.
uint64_t fileIdentity(const fs::path& path) {
    HANDLE file = CreateFileW(path.wstring().c_str(), GENERIC_READ,
                              FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr,
                              OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr);
    BY_HANDLE_FILE_INFORMATION info = {};
    bool known = file != INVALID_HANDLE_VALUE && GetFileInformationByHandle(file, &info);
    if (file != INVALID_HANDLE_VALUE)
        CloseHandle(file);
    return known ? (uint64_t(info.nFileIndexHigh) << 32) | info.nFileIndexLow : 0;
}

// The in-place writer's changes, announced to the tests' readers: odd while a change is
// being made, and to the reader process when there is one.
std::atomic<long> g_changes{0};
testsupport::JsonReaderProcess* g_reader = nullptr;

template <class Change> bool announced(Change change) {
    ++g_changes;
    if (g_reader != nullptr)
        g_reader->beginChange();
    bool done = change();
    if (g_reader != nullptr)
        g_reader->endChange();
    ++g_changes;
    return done;
}

bool announcedWrite(HANDLE file, size_t offset, const std::string& bytes) {
    return announced([&] { return writeAt(file, offset, bytes); });
}

bool announcedCut(HANDLE file, size_t length) {
    return announced([&] { return cutAt(file, length); });
}

// A reader in another process reads and parses the file in a tight loop while the writes
// alternate between a long and a short text, in place and by replacement: between any two
// changes the file holds the old or the new text, possibly followed by spaces, so every
// read parses. Each change of an in-place write waits until the reader has read the file
// as the change left it, so every such state is read. (A read that overlaps the very
// system call of a change is not judged: the system does not keep it whole against a
// write at the same moment. The output gives their count and how many were torn.) The
// in-place writes are made directly, many of them, and then through writeConfig while
// another program holds the file open, as the companion does.
TEST_F(ConfigStore, AReaderInAnotherProcessAlwaysFindsWholeJson) {
    AppData appData;
    const fs::path path = appData.configFile();
    json shortConfig = {{"app_info", {{"app_path", "C:\\Kavelo\\kavelo.exe"}}}};
    json longConfig = shortConfig;
    for (int i = 0; i < 500; ++i)
        longConfig["tools"].push_back({{"name", "tool " + std::to_string(i)}});
    const std::string texts[] = {longConfig.dump(), shortConfig.dump()};
    state->writeConfig(texts[1]);
    testsupport::JsonReaderProcess reader(path);
    ASSERT_TRUE(reader.running()) << reader.whyNotRunning();

    constexpr int kPairs = 100;
    int inPlace = 0, replaced = 0, heldAndInPlace = 0;
    auto quiet = std::make_unique<testsupport::CaptureStdout>(); // a log line per write
    g_reader = &reader;
    g_inPlaceChanges = {announcedWrite, announcedCut};
    for (int i = 0; i < 4 * kPairs; ++i) {
        const std::string& text = texts[i % 2];
        uint64_t before = fileIdentity(path);
        if ((i / 2) % 2 == 0) {
            EXPECT_EQ(writeConfigInPlace(path, text), InPlaceWrite::written) << i;
            inPlace += fileIdentity(path) == before;
        } else {
            state->writeConfig(text);
            replaced += fileIdentity(path) != before;
        }
        EXPECT_EQ(readRaw(path), text) << i;
    }
    {
        testsupport::FileHolder holder(path, L"rw");
        EXPECT_TRUE(holder.held()) << holder.whyNotHeld();
        for (int i = 0; i < 4; ++i) {
            uint64_t before = fileIdentity(path);
            state->writeConfig(texts[i % 2]);
            heldAndInPlace += fileIdentity(path) == before;
            EXPECT_EQ(readRaw(path), texts[i % 2]) << i;
        }
    }
    testsupport::JsonReads reads = reader.stop();
    g_inPlaceChanges = {writeAt, cutAt};
    g_reader = nullptr;
    quiet.reset();

    std::cout << "[ reader ] " << reads.judged << " reads judged, " << reads.broken << " broken; "
              << reads.overlapped << " overlapped a change, " << reads.torn << " of them torn; "
              << reads.unopened << " not opened" << std::endl;
    EXPECT_EQ(reads.broken, 0) << "first broken text (" << reads.firstBroken.size()
                               << " bytes): " << reads.firstBroken;
    EXPECT_GT(reads.judged, 0);
    EXPECT_EQ(reader.unreadChanges(), 0);
    // Both roads were taken. Wine refuses to replace a file that anyone has open, so the
    // reader's opens send a replacement in place now and then, after its retries; the
    // writes made while another program holds the file all go in place.
    std::cout << "[ writes ] " << inPlace << " in place, " << replaced << " replaced of "
              << 2 * kPairs << "; " << heldAndInPlace << " of 4 in place while held" << std::endl;
    EXPECT_EQ(inPlace, 2 * kPairs);
    EXPECT_GT(replaced, kPairs);
    EXPECT_EQ(heldAndInPlace, 4);
}

// A write of the in-place writer that fails on purpose: the write of the new text writes
// half of it and fails, the write that puts the old text back fails, or a write of spaces
// only (growing the file) fails, each with its error when one is set.
struct WriteFaults {
    std::string newText, oldText;
    DWORD newTextError = 0, putBackError = 0, growError = 0;
    int newTextWrites = 0;
};
WriteFaults g_faults;

bool startsWith(const std::string& bytes, const std::string& prefix) {
    return bytes.compare(0, prefix.size(), prefix) == 0;
}

bool faultyWrite(HANDLE file, size_t offset, const std::string& bytes) {
    DWORD error = 0;
    if (bytes.find_first_not_of(' ') == std::string::npos) {
        error = g_faults.growError;
    } else if (offset == 0 && startsWith(bytes, g_faults.newText)) {
        ++g_faults.newTextWrites;
        error = g_faults.newTextError;
        if (error != 0)
            writeAt(file, 0, bytes.substr(0, bytes.size() / 2));
    } else if (offset == 0 && startsWith(bytes, g_faults.oldText)) {
        error = g_faults.putBackError;
    }
    if (error == 0)
        return writeAt(file, offset, bytes);
    SetLastError(error);
    return false;
}

class FaultyInPlaceWrites : public ConfigStore {
  protected:
    void SetUp() override { g_inPlaceChanges.write = faultyWrite; }
    void TearDown() override {
        g_inPlaceChanges.write = writeAt;
        g_faults = WriteFaults();
    }
};

// A step of the in-place write fails. While the old text can be put back the file keeps
// it, and only a refusal (another program's lock) is worth another try later. When it
// cannot be put back the write has failed at once: a retry would read the damaged text
// as the old one.
TEST_F(FaultyInPlaceWrites, AFailedStepPutsTheOldTextBackOrFailsAtOnce) {
    const std::string shortText = "{\"a\":\"old\"}";
    const std::string longText = "{\"b\":\"" + std::string(300, 'x') + "\"}";
    enum Outcome { written, held, threw };
    struct Case {
        const char* name;
        DWORD newTextError, putBackError, growError;
        Outcome outcome;
        bool oldTextKept;
    } cases[] = {
        {"refused mid-write, old text put back", ERROR_LOCK_VIOLATION, 0, 0, held, true},
        {"failed mid-write, old text put back", ERROR_DISK_FULL, 0, 0, threw, true},
        {"refused mid-write, old text not put back", ERROR_LOCK_VIOLATION, ERROR_LOCK_VIOLATION, 0,
         threw, false},
        {"growing failed", 0, 0, ERROR_DISK_FULL, threw, true},
    };
    // An empty old text is put back by a cut, and no spaces are written before the text.
    enum OldText { shorter, longer, empty };
    for (const Case& c : cases) {
        for (OldText kind : {shorter, longer, empty}) {
            if ((c.growError != 0 && kind != shorter) || (c.putBackError != 0 && kind == empty))
                continue;
            const char* kinds[] = {", growing", ", shrinking", ", from an empty file"};
            std::string label = std::string(c.name) + kinds[kind];
            AppData appData;
            g_faults = WriteFaults();
            g_faults.oldText = kind == shorter ? shortText : kind == longer ? longText : "";
            g_faults.newText = kind == longer ? shortText : longText;
            g_faults.newTextError = c.newTextError;
            g_faults.putBackError = c.putBackError;
            g_faults.growError = c.growError;
            writeRaw(appData.configFile(), g_faults.oldText);

            Outcome outcome = threw;
            try {
                InPlaceWrite result = writeConfigInPlace(appData.configFile(), g_faults.newText);
                outcome = result == InPlaceWrite::held ? held : written;
            } catch (const std::runtime_error&) {
            }
            EXPECT_EQ(outcome, c.outcome) << label;
            if (c.oldTextKept) {
                EXPECT_EQ(readRaw(appData.configFile()), g_faults.oldText) << label;
            }
        }
    }
}

// The same through a request, while another program holds the file open so that the text
// goes in place: the failed write is logged at once, gets no reply and is not retried.
TEST_F(FaultyInPlaceWrites, AnOldTextThatCannotBePutBackFailsTheRequestAtOnce) {
    AppData appData;
    const std::string before = "{\"app_info\":{\"app_path\":\"C:\\\\k.exe\"}}";
    writeRaw(appData.configFile(), before);
    g_faults.oldText = before;
    g_faults.newText =
        "{\"app_info\":{\"app_path\":\"C:\\\\k.exe\"},\"user_info\":{\"name\":\"x\"}}";
    g_faults.newTextError = ERROR_LOCK_VIOLATION;
    g_faults.putBackError = ERROR_LOCK_VIOLATION;
    testsupport::FileHolder holder(appData.configFile(), L"rw");
    ASSERT_TRUE(holder.held()) << holder.whyNotHeld();

    Answer answer = ask(
        R"({"action_type":"set_user_info","data":{"name":"x"},"from":"kavelo_main","to":"ps_native"})");
    EXPECT_EQ(answer.reply.rfind("<threw>", 0), 0u) << answer.reply;
    EXPECT_EQ(g_faults.newTextWrites, 1) << answer.reply;
    EXPECT_NE(answer.log.find("write config error: cannot put back the old text of "),
              std::string::npos)
        << answer.log;
}

// Another program's save, as the companion makes one: through a handle of its own that
// empties the file and writes its whole text.
void saveAsAnotherProgram(const fs::path& path, const std::string& text) {
    HANDLE file = CreateFileW(path.wstring().c_str(), GENERIC_WRITE,
                              FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr,
                              TRUNCATE_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr);
    ASSERT_NE(file, INVALID_HANDLE_VALUE) << GetLastError();
    DWORD done = 0;
    EXPECT_TRUE(WriteFile(file, text.data(), DWORD(text.size()), &done, nullptr));
    CloseHandle(file);
}

// A second writer whose save lands between two changes of the in-place writer: before its
// first write (after it read the old text), before its first cut, or before every cut.
enum class SaveLands { beforeFirstWrite, beforeFirstCut, beforeEveryCut };
struct SecondWriter {
    fs::path path;
    std::string text;
    SaveLands when = SaveLands::beforeFirstWrite;
    int writes = 0, cuts = 0, saves = 0;
    void save() {
        ++saves;
        saveAsAnotherProgram(path, text);
    }
};
SecondWriter g_second;

bool writeAfterASecondSave(HANDLE file, size_t offset, const std::string& bytes) {
    if (++g_second.writes == 1 && g_second.when == SaveLands::beforeFirstWrite)
        g_second.save();
    return writeAt(file, offset, bytes);
}

bool cutAfterASecondSave(HANDLE file, size_t length) {
    if ((++g_second.cuts == 1 && g_second.when == SaveLands::beforeFirstCut) ||
        g_second.when == SaveLands::beforeEveryCut)
        g_second.save();
    return cutAt(file, length);
}

class SecondWriterInPlace : public ConfigStore {
  protected:
    void SetUp() override { g_inPlaceChanges = {writeAfterASecondSave, cutAfterASecondSave}; }
    void TearDown() override {
        g_inPlaceChanges = {writeAt, cutAt};
        g_second = SecondWriter();
    }
    static std::string configOf(size_t tools) {
        json config = {{"app_info", {{"app_path", "C:\\k.exe"}}}, {"tools", json::array()}};
        for (size_t i = 0; i < tools; ++i)
            config["tools"].push_back(i);
        return config.dump();
    }
};

// The companion saves the file while the plug-in writes it in place, its text longer or
// shorter than the plug-in's. Whatever was left mixed is written over: the result is
// "written" with the plug-in's whole text, never a mix of the two.
TEST_F(SecondWriterInPlace, ASaveThatLandsBetweenTheChangesIsWrittenOver) {
    struct Case {
        const char* name;
        size_t oldTools, newTools, theirTools;
        SaveLands when;
    } cases[] = {
        {"longer save before the write, growing", 1, 20, 60, SaveLands::beforeFirstWrite},
        {"shorter save before the write, growing", 1, 20, 10, SaveLands::beforeFirstWrite},
        {"longer save before the write, shrinking", 60, 20, 90, SaveLands::beforeFirstWrite},
        {"shorter save before the write, shrinking", 60, 20, 10, SaveLands::beforeFirstWrite},
        {"longer save before the cut", 60, 20, 90, SaveLands::beforeFirstCut},
        {"shorter save before the cut", 60, 20, 10, SaveLands::beforeFirstCut},
        {"longer save before the write, empty file", 0, 20, 60, SaveLands::beforeFirstWrite},
    };
    for (const Case& c : cases) {
        AppData appData;
        const std::string old = c.oldTools == 0 ? "" : configOf(c.oldTools);
        const std::string text = configOf(c.newTools);
        writeRaw(appData.configFile(), old);
        g_second = SecondWriter();
        g_second.path = appData.configFile();
        g_second.text = configOf(c.theirTools);
        g_second.when = c.when;

        EXPECT_EQ(writeConfigInPlace(appData.configFile(), text), InPlaceWrite::written) << c.name;
        EXPECT_EQ(g_second.saves, 1) << c.name;
        EXPECT_EQ(readRaw(appData.configFile()), text) << c.name;
    }
}

// A second writer that keeps the file open for writing, sharing writing, cannot be kept
// out: the write goes in place beside it. Saving before every cut, it leaves the file
// mixed each time: after a few writes over it the write fails, logged and without a reply,
// never "success".
TEST_F(SecondWriterInPlace, AFileThatStaysMixedFailsTheWrite) {
    AppData appData;
    const std::string before = configOf(60);
    writeRaw(appData.configFile(), before);
    g_second.path = appData.configFile();
    g_second.text = configOf(90);
    g_second.when = SaveLands::beforeEveryCut;
    HANDLE keptOpen = CreateFileW(appData.configFile().wstring().c_str(), GENERIC_WRITE,
                                  FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr,
                                  OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr);
    ASSERT_NE(keptOpen, INVALID_HANDLE_VALUE) << GetLastError();

    Answer answer =
        ask(R"({"action_type":"set_tool_list","data":[1],"from":"kavelo_main","to":"ps_native"})");
    EXPECT_EQ(answer.reply.rfind("<threw>", 0), 0u) << answer.reply;
    EXPECT_NE(answer.log.find("write config error: another program's saves keep mixing"),
              std::string::npos)
        << answer.log;
    EXPECT_GT(g_second.cuts, 1);
    EXPECT_LE(g_second.cuts, 10);
    CloseHandle(keptOpen);
}

// An empty file (no configuration yet) takes the new text in one write: no moment where it
// holds spaces only, which is neither empty nor JSON.
TEST_F(ConfigStore, AnEmptyFileTakesTheNewTextInOneWrite) {
    AppData appData;
    writeRaw(appData.configFile(), "");
    const std::string text = "{\"tools\":[1,2]}";
    g_reader = nullptr;
    g_inPlaceChanges = {announcedWrite, announcedCut};
    long before = g_changes;
    InPlaceWrite result = writeConfigInPlace(appData.configFile(), text);
    long changes = (g_changes - before) / 2;
    g_inPlaceChanges = {writeAt, cutAt};
    EXPECT_EQ(result, InPlaceWrite::written);
    EXPECT_EQ(changes, 1);
    EXPECT_EQ(readRaw(appData.configFile()), text);
}

TEST_F(ConfigStore, ConcurrentWritersKeepEveryKeyAndReadersNeverSeeAPartialFile) {
    AppData appData;
    setConfigKey("app_info", {{"app_path", "C:\\Kavelo\\kavelo.exe"}});
    constexpr int kWritesPerThread = 1000;
    const fs::path configPath = appData.configFile();
    std::atomic<bool> writing{true};
    std::atomic<int> badReads{0};
    std::atomic<int> reads{0};

    g_inPlaceChanges = {announcedWrite, announcedCut};
    testing::internal::CaptureStdout(); // thousands of log lines
    auto writer = [](const std::string& prefix) {
        for (int i = 0; i < kWritesPerThread; ++i)
            setConfigKey(prefix + std::to_string(i), i);
    };
    std::thread reader([&] {
        while (writing) {
            // Read as the companion would, without the plug-in's lock. An open can meet
            // the moment of a replacement (a sharing conflict: try again later), but a
            // file that opens is always whole. Wine refuses to replace a file that is
            // open, so some writes go in place: a read that a change of theirs overlaps
            // (the stream reads in pieces) proves nothing and is left out.
            long changesBefore = g_changes;
            std::string text;
            bool opened = false;
            {
                std::ifstream in(configPath, std::ios::binary);
                opened = in.is_open();
                text.assign(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
            }
            if (opened && changesBefore % 2 == 0 && g_changes == changesBefore) {
                json parsed = json::parse(text, nullptr, false, false);
                if (!parsed.is_object() || !parsed.contains("app_info"))
                    ++badReads;
                ++reads;
            }
            Sleep(10);
        }
    });
    std::thread first(writer, "first_");
    std::thread second(writer, "second_");
    first.join();
    second.join();
    writing = false;
    reader.join();
    testing::internal::GetCapturedStdout();
    g_inPlaceChanges = {writeAt, cutAt};

    json config = json::parse(readRaw(appData.configFile()));
    EXPECT_EQ(config.size(), 2u * kWritesPerThread + 1);
    for (int i = 0; i < kWritesPerThread; ++i) {
        EXPECT_EQ(config.value("first_" + std::to_string(i), -1), i);
        EXPECT_EQ(config.value("second_" + std::to_string(i), -1), i);
    }
    EXPECT_EQ(badReads, 0);
    EXPECT_GT(reads, 0);
}

// The file's last write time set ten seconds back: a file no one has written for a while,
// whose stamp tells its text apart.
void ageFile(const fs::path& path) {
    HANDLE file = CreateFileW(path.wstring().c_str(), FILE_WRITE_ATTRIBUTES,
                              FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr,
                              OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr);
    ASSERT_NE(file, INVALID_HANDLE_VALUE) << GetLastError();
    FILETIME now;
    GetSystemTimeAsFileTime(&now);
    ULARGE_INTEGER at{{now.dwLowDateTime, now.dwHighDateTime}};
    at.QuadPart -= 10ull * 10000000;
    FILETIME then = {at.LowPart, at.HighPart};
    EXPECT_TRUE(SetFileTime(file, nullptr, nullptr, &then));
    CloseHandle(file);
}

// A change waiting for another program's hold reads and parses the file once, and writes
// the same change again at each attempt: in place with read and write sharing, never with
// read sharing only (the write fails). When the other program saves the file during a
// pause (a text of the same length), the write finds its text in place of the one the
// change was made over, and makes the change afresh over it, whose key stays, without
// another read.
TEST_F(ConfigStore, AChangeWaitingForAHoldReadsTheFileAgainOnlyWhenItChanged) {
    struct Case {
        const char* name;
        const wchar_t* share;
        bool theySave;     // during the first pause
        const char* after; // "" when the write fails and the file keeps its text
    } cases[] = {
        {"read and write sharing", L"rw", false,
         R"({"app_info":{"app_path":"C:\\k.exe"},"user_info":{"name":"ann"},"x":1})"},
        {"read sharing only", L"r", false, ""},
        {"a save of theirs during the pause", L"rw", true,
         R"({"app_info":{"app_path":"C:\\k.exe"},"user_info":{"name":"ann"},"x":2})"},
    };
    const std::string before = R"({"app_info":{"app_path":"C:\\k.exe"},"x":1})";
    static fs::path saved;
    static bool theySave;
    for (const Case& c : cases) {
        AppData appData;
        writeRaw(appData.configFile(), before);
        ageFile(appData.configFile());
        testsupport::FileHolder holder(appData.configFile(), c.share);
        ASSERT_TRUE(holder.held()) << c.name << ": " << holder.whyNotHeld();
        saved = appData.configFile();
        theySave = c.theySave;
        auto* sleep = g_configWritePause;
        g_configWritePause = [](std::chrono::milliseconds pause) {
            if (theySave)
                saveAsAnotherProgram(saved, R"({"app_info":{"app_path":"C:\\k.exe"},"x":2})");
            theySave = false;
            std::this_thread::sleep_for(pause);
        };
        std::string log;
        {
            testsupport::CaptureStdout out;
            try {
                setConfigKey("user_info", {{"name", "ann"}});
            } catch (const std::exception&) {
            }
            log = out.text();
        }
        g_configWritePause = sleep;
        size_t reads = 0;
        for (size_t at = log.find("read file from "); at != std::string::npos;
             at = log.find("read file from ", at + 1))
            ++reads;
        EXPECT_EQ(reads, 1u) << c.name << log;
        EXPECT_EQ(readRaw(appData.configFile()), *c.after ? c.after : before) << c.name;
    }
}

// A write in place over a file that no longer holds the text its change was made over
// (another program saved it meanwhile) makes the change afresh over the text it finds and
// writes that at once, so the other program's key stays; when that text cannot take the
// change (or nothing can make it afresh), the file is left alone.
TEST_F(ConfigStore, AWriteInPlaceOverAnotherProgramsSaveMakesTheChangeAfresh) {
    const std::string madeOver = R"({"app_info":{"app_path":"C:\\k.exe"},"x":1})";
    const std::string ours = R"({"app_info":{"app_path":"C:\\k.exe"},"user_info":1,"x":1})";
    const RemakeChange remake = [](const std::string& now) -> std::optional<std::string> {
        json config = json::parse(now, nullptr, false);
        if (!config.is_object())
            return std::nullopt;
        config["user_info"] = 1;
        return config.dump();
    };
    struct Case {
        const char* name;
        std::string theirs;
        const RemakeChange* remake;
        InPlaceWrite result;
        std::string after;
    } cases[] = {
        {"their save, made afresh", R"({"x":2})", &remake, InPlaceWrite::written,
         R"({"user_info":1,"x":2})"},
        {"their save, nothing to make it afresh", R"({"x":2})", nullptr, InPlaceWrite::changed,
         R"({"x":2})"},
        {"their save cut short", R"({"x":)", &remake, InPlaceWrite::changed, R"({"x":)"},
        {"the text it was made over", madeOver, &remake, InPlaceWrite::written, ours},
    };
    for (const Case& c : cases) {
        AppData appData;
        writeRaw(appData.configFile(), c.theirs);
        EXPECT_EQ(writeConfigInPlace(appData.configFile(), ours, &madeOver, c.remake), c.result)
            << c.name;
        EXPECT_EQ(readRaw(appData.configFile()), c.after) << c.name;
    }
}

// Another program that holds the file open for writing, sharing only reading (an editor
// with the file open), and saves through its handle: it empties the file, writes its text
// and, as sync and backup tools do, may set the file's last-write time as it likes.
class HoldingEditor {
  public:
    explicit HoldingEditor(const fs::path& path)
        : file_(CreateFileW(path.wstring().c_str(), GENERIC_READ | GENERIC_WRITE, FILE_SHARE_READ,
                            nullptr, OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr)) {}
    ~HoldingEditor() { letGo(); }
    bool holds() const { return file_ != INVALID_HANDLE_VALUE; }
    FILETIME lastWrite() const {
        FILETIME time{};
        GetFileTime(file_, nullptr, nullptr, &time);
        return time;
    }
    // The file's last-write time set to `time` after the save.
    void save(const std::string& text, FILETIME time) {
        DWORD done = 0;
        SetFilePointer(file_, 0, nullptr, FILE_BEGIN);
        EXPECT_TRUE(SetEndOfFile(file_));
        EXPECT_TRUE(WriteFile(file_, text.data(), DWORD(text.size()), &done, nullptr));
        EXPECT_TRUE(SetFileTime(file_, nullptr, nullptr, &time));
    }
    void letGo() {
        if (file_ != INVALID_HANDLE_VALUE)
            CloseHandle(file_);
        file_ = INVALID_HANDLE_VALUE;
    }

  private:
    HANDLE file_;
};

FILETIME secondsAgo(int seconds) {
    FILETIME now;
    GetSystemTimeAsFileTime(&now);
    ULARGE_INTEGER at{{now.dwLowDateTime, now.dwHighDateTime}};
    at.QuadPart -= uint64_t(seconds) * 10000000;
    return FILETIME{at.LowPart, at.HighPart};
}

// A change waits while another program holds the file; that program saves it, a text of
// the same length, during the wait, and then lets go. The change is written only over the
// text it was made over: the file's size and last-write time never vouch for it, so the
// other program's save is kept whatever time the file shows: the time it had (a program
// that keeps it, or a file system whose times are coarse), the time of the plug-in's own
// last write (a save in the same time step), or a new time, after which a second save
// keeps that one.
TEST_F(ConfigStore, AChangeWaitingForAHoldKeepsASaveWhateverTheFilesTimeSays) {
    enum class Time { kept, ownWrite, changedThenKept };
    struct Case {
        const char* name;
        Time time;
        const char* after;
    } cases[] = {
        {"a save keeping the file's time", Time::kept,
         R"({"app_info":{"app_path":"C:\\k.exe"},"user_info":{"name":"ann"},"x":2})"},
        {"a save in the plug-in's own time step", Time::ownWrite,
         R"({"app_info":{"app_path":"C:\\k.exe"},"user_info":{"name":"ann"},"x":2})"},
        {"a save read again after a change of time", Time::changedThenKept,
         R"({"app_info":{"app_path":"C:\\k.exe"},"user_info":{"name":"ann"},"x":3})"},
    };
    static HoldingEditor* editor;
    static Time time;
    static FILETIME ownWrite;
    static int pauses;
    for (const Case& c : cases) {
        AppData appData;
        testsupport::CaptureStdout quiet;
        writeRaw(appData.configFile(), R"({"app_info":{"app_path":"C:\\k.exe"}})");
        if (c.time == Time::ownWrite) {
            setConfigKey("x", 1); // the plug-in's own last write, a moment ago
        } else {
            writeRaw(appData.configFile(), R"({"app_info":{"app_path":"C:\\k.exe"},"x":1})");
            ageFile(appData.configFile());
        }
        HoldingEditor holding(appData.configFile());
        ASSERT_TRUE(holding.holds()) << c.name << ": " << GetLastError();
        editor = &holding;
        time = c.time;
        ownWrite = holding.lastWrite();
        pauses = 0;
        auto* sleep = g_configWritePause;
        g_configWritePause = [](std::chrono::milliseconds) {
            const std::string theirs = R"({"app_info":{"app_path":"C:\\k.exe"},"x":2})";
            const std::string again = R"({"app_info":{"app_path":"C:\\k.exe"},"x":3})";
            const int pause = ++pauses;
            if (time == Time::kept && pause == 1)
                editor->save(theirs, editor->lastWrite());
            else if (time == Time::ownWrite && pause == 1)
                editor->save(theirs, ownWrite);
            else if (time == Time::changedThenKept && pause == 1)
                editor->save(theirs, secondsAgo(5));
            else if (time == Time::changedThenKept && pause == 2)
                editor->save(again, editor->lastWrite());
            else if (pause == (time == Time::changedThenKept ? 3 : 2))
                editor->letGo();
        };
        try {
            setConfigKey("user_info", {{"name", "ann"}});
        } catch (const std::exception& error) {
            ADD_FAILURE() << c.name << ": " << error.what();
        }
        g_configWritePause = sleep;
        EXPECT_GE(pauses, c.time == Time::changedThenKept ? 3 : 2) << c.name;
        EXPECT_EQ(readRaw(appData.configFile()), c.after) << c.name;
    }
}

// Another program's save in the moment between a write's check and its replace, just after
// the handle that kept other writers out was closed: the replaced file, read through a
// second name, shows that save, and the change made afresh over it is written at once (over
// a second check), so its key stays. No second name is left beside the file.
TEST_F(ConfigStore, ASaveBetweenTheCheckAndTheReplaceIsKept) {
    AppData appData;
    writeRaw(appData.configFile(), R"({"app_info":{"app_path":"C:\\k.exe"},"x":1})");
    static fs::path saved;
    static int moments;
    saved = appData.configFile();
    moments = 0;
    auto* nothing = g_configReplaceMoment;
    g_configReplaceMoment = [] {
        if (++moments == 1)
            saveAsAnotherProgram(saved, R"({"app_info":{"app_path":"C:\\k.exe"},"x":2})");
    };
    {
        testsupport::CaptureStdout quiet;
        setConfigKey("user_info", {{"name", "ann"}});
    }
    g_configReplaceMoment = nothing;
    EXPECT_EQ(moments, 2);
    EXPECT_EQ(readRaw(appData.configFile()),
              R"({"app_info":{"app_path":"C:\\k.exe"},"user_info":{"name":"ann"},"x":2})");
    EXPECT_EQ(filesIn(appData.configFile().parent_path()),
              std::vector<std::string>{"plugin_config.json"});
}

} // namespace
