#include <gtest/gtest.h>

#include <windows.h>

#include <atomic>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include <nlohmann/json.hpp>

#include "controller/ConfigStore.h"
#include "controller/HostState.h"
#include "controller/TextUtils.h"
#include "tests/support/FileHolder.h"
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
    state->started = true;
    for (const Case& c : cases) {
        AppData appData;
        writeRaw(appData.configFile(), before);
        testsupport::FileHolder holder(appData.configFile(), c.share);
        ASSERT_TRUE(holder.held()) << c.name;

        json request = {{"action_type", c.type},
                        {"data", c.data},
                        {"from", "kavelo_main"},
                        {"to", "ps_native"}};
        testing::internal::CaptureStdout();
        std::string reply;
        auto start = std::chrono::steady_clock::now();
        try {
            reply = state->handleRequest(request.dump());
        } catch (const std::exception& e) {
            reply = std::string("<threw> ") + e.what();
        }
        auto elapsed = std::chrono::steady_clock::now() - start;
        testing::internal::GetCapturedStdout();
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
    state->started = false;
}

TEST_F(ConfigStore, ConcurrentWritersKeepEveryKeyAndReadersNeverSeeAPartialFile) {
    AppData appData;
    setConfigKey("app_info", {{"app_path", "C:\\Kavelo\\kavelo.exe"}});
    constexpr int kWritesPerThread = 1000;
    const fs::path configPath = appData.configFile();
    std::atomic<bool> writing{true};
    std::atomic<int> badReads{0};
    std::atomic<int> reads{0};

    testing::internal::CaptureStdout(); // thousands of log lines
    auto writer = [](const std::string& prefix) {
        for (int i = 0; i < kWritesPerThread; ++i)
            setConfigKey(prefix + std::to_string(i), i);
    };
    std::thread reader([&] {
        while (writing) {
            // Read as the companion would, without the plug-in's lock. An open can meet
            // the moment of a replacement (a sharing conflict: try again later), but a
            // file that opens is always whole.
            std::string text;
            bool opened = false;
            {
                std::ifstream in(configPath, std::ios::binary);
                opened = in.is_open();
                text.assign(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
            }
            if (opened) {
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

    json config = json::parse(readRaw(appData.configFile()));
    EXPECT_EQ(config.size(), 2u * kWritesPerThread + 1);
    for (int i = 0; i < kWritesPerThread; ++i) {
        EXPECT_EQ(config.value("first_" + std::to_string(i), -1), i);
        EXPECT_EQ(config.value("second_" + std::to_string(i), -1), i);
    }
    EXPECT_EQ(badReads, 0);
    EXPECT_GT(reads, 0);
}

} // namespace
