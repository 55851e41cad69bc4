#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <memory>
#include <string>

#include "controller/ProcessUtils.h"
#include "controller/TextUtils.h"
#include "tests/support/ChildProgram.h"
#include "tests/support/FileHolder.h"
#include "tests/support/PluginFixture.h"
#include "tests/support/TempAppData.h"
#include "tests/support/WsTestClient.h"

namespace fs = std::filesystem;

namespace {

TEST(Startup, LogsTheHostPathAndId) {
    testsupport::TempAppData appData;
    testsupport::LoadedPlugin plugin;
    ASSERT_TRUE(plugin.loaded());
    testing::internal::CaptureStdout();
    EXPECT_EQ(plugin.startup(), 0);
    std::string output = testing::internal::GetCapturedStdout();

    std::string exePath = getHostExePath();
    std::string folder = fs::u8path(exePath).parent_path().u8string();
    EXPECT_NE(output.find("appPath:" + exePath + ",id: " + removeWhitespace(folder) + "\n"),
              std::string::npos)
        << output;
    EXPECT_TRUE(plugin.sim.violations().empty());
}

std::string fileText(const fs::path& file) {
    std::ifstream in(file, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), {});
}

std::string repeated(const std::string& part, size_t times) {
    std::string text;
    text.reserve(part.size() * times);
    for (size_t i = 0; i < times; ++i)
        text += part;
    return text;
}

size_t countOf(const std::string& text, const std::string& part) {
    size_t count = 0;
    for (size_t at = text.find(part); at != std::string::npos; at = text.find(part, at + 1))
        ++count;
    return count;
}

// The next reply, passing over the focus frames that Photoshop's window may send.
std::string nextReply(testsupport::WsTestClient& client) {
    for (int frames = 0; frames < 10; ++frames) {
        std::string frame = client.receive(3000).value_or("<no reply>");
        if (frame.rfind(R"({"action_type":"update_active_stat",)", 0) != 0)
            return frame;
    }
    return "<no reply>";
}

// A configuration file that cannot be read at start-up, or whose text is no JSON object
// (a companion that died in the middle of a save leaves such a file), or one that the JSON
// library must not be handed as it stands (nested past the bound, a NUL byte, a number past
// a double's range, too many values, too long a text): the plug-in starts all the same (server,
// subclass, timer and notifier) with the default ball, logs one line that names the file
// and why, and leaves the file as it is: the ball's "float_info" write does not go over it.
// A request that needs the file then fails without a reply.
TEST(Startup, UnreadableConfigurationStartsWithTheDefaultBall) {
    enum class Setup { Folder, Held, Text };
    const std::string stored = "{\"float_info\":{\"stat\":false,\"temp_path\":\"\"}}";
    struct Case {
        const char* name;
        Setup setup;
        std::string text; // the file's text, when there is a file
        const char* why;  // in the line, when not empty
    } cases[] = {
        {"a folder where the file should be", Setup::Folder, "", "cannot open"},
        {"held open without read sharing", Setup::Held, stored, "cannot open"},
        {"cut short", Setup::Text, "{\"tools\":[1,2", "cannot parse"},
        {"a comma before the brace", Setup::Text, "{\"a\":1,}", "cannot parse"},
        {"white space only", Setup::Text, " \r\n\t ", "cannot parse"},
        {"an array", Setup::Text, "[1,2,3]", "holds no JSON object (array)"},
        {"a string", Setup::Text, "\"str\"", "holds no JSON object (string)"},
        {"a Latin-1 byte", Setup::Text, "{\"float_info\":{\"stat\":false,\"n\":\"caf\xE9\"}}",
         "cannot parse"},
        {"float_info nested 50,000 deep", Setup::Text,
         "{\"float_info\":" + std::string(50000, '[') + std::string(50000, ']') + "}",
         "(nested deeper than 512 levels)"},
        {"a NUL byte after the object", Setup::Text, stored + std::string(1, '\0') + "{}",
         "(a NUL byte)"},
        {"a number past a double's range", Setup::Text,
         "{\"float_info\":{\"stat\":false,\"n\":1" + std::string(400, '0') + "}}",
         "a number out of the range of a double"},
        {"600,000 values", Setup::Text,
         "{\"float_info\":{\"stat\":false},\"tools\":[0" + repeated(",0", 599999) + "]}",
         "(more than 500001 values)"},
        {"33 MB", Setup::Text,
         "{\"float_info\":{\"stat\":false},\"tools\":\"" + std::string(33000000, 'x') + "\"}",
         "(longer than 32000000 bytes, the most read)"},
    };
    // With the companion's image at hand the default ball shows at the first tick.
    testsupport::setEnvironment(L"Kavelo",
                                testsupport::programFolder() + L"standin_companion\\Kavelo.exe");
    for (const Case& c : cases) {
        testsupport::TempAppData appData;
        const fs::path configFile = appData.folder() / L"Kavelo\\Usr\\plugin_config.json";
        std::unique_ptr<testsupport::FileHolder> holder;
        if (c.setup == Setup::Folder) {
            fs::create_directories(configFile);
        } else {
            fs::create_directories(configFile.parent_path());
            std::ofstream(configFile, std::ios::binary) << c.text;
        }
        if (c.setup == Setup::Held) {
            holder = std::make_unique<testsupport::FileHolder>(configFile, L"none");
            ASSERT_TRUE(holder->held()) << c.name << ": " << holder->whyNotHeld();
        }
        {
            testsupport::LoadedPlugin plugin;
            ASSERT_TRUE(plugin.loaded());
            LONG_PTR hostProcedure = GetWindowLongPtrW(plugin.sim.mainWindow(), GWLP_WNDPROC);
            testing::internal::CaptureStdout();
            EXPECT_EQ(plugin.startup(), 0) << c.name;
            // The first tick runs the posted ball state.
            bool ballMade =
                plugin.sim.pumpUntil([] { return hostsim::findFloatingBall() != nullptr; }, 5000);
            std::string output = testing::internal::GetCapturedStdout();
            EXPECT_TRUE(ballMade) << c.name;
            EXPECT_EQ(countOf(output, "read config error: "), 1u) << c.name << output;
            size_t line = output.find("read config error: ");
            std::string errorLine = output.substr(line, output.find('\n', line) - line);
            EXPECT_NE(errorLine.find(quotedPathText(configFile.u8string())), std::string::npos)
                << c.name << ": " << errorLine;
            EXPECT_NE(errorLine.find(", starting with the defaults"), std::string::npos)
                << c.name << ": " << errorLine;
            EXPECT_NE(errorLine.find(c.why), std::string::npos) << c.name << ": " << errorLine;
            EXPECT_EQ(countOf(output, "do work error"), 0u) << c.name << output;
            EXPECT_NE(output.find("appPath:"), std::string::npos) << c.name;
            EXPECT_NE(GetWindowLongPtrW(plugin.sim.mainWindow(), GWLP_WNDPROC), hostProcedure)
                << c.name;
            EXPECT_EQ(plugin.sim.notifiers().size(), 1u) << c.name;

            testsupport::WsTestClient client;
            ASSERT_TRUE(client.connectOnceListening("ws://127.0.0.1:6701/?id=kavelo_main", 5000))
                << c.name;
            // The change gets no reply: the version's reply, sent after it, comes first.
            client.send(R"({"action_type":"set_user_info","data":{"name":"ann"},)"
                        R"("from":"kavelo_main","to":"ps_native"})");
            client.send(
                R"({"action_type":"get_ps_version","from":"kavelo_main","to":"ps_native"})");
            std::string reply = nextReply(client);
            EXPECT_EQ(reply.rfind(R"({"action_type":"return","data":{"code":1,"data":")", 0), 0u)
                << c.name << ": " << reply;
            EXPECT_NE(reply.find(R"("msg":"success"})"), std::string::npos) << c.name << reply;
            EXPECT_TRUE(plugin.sim.violations().empty()) << c.name;
        }
        holder.reset();
        if (c.setup == Setup::Folder)
            EXPECT_TRUE(fs::is_directory(configFile)) << c.name;
        else
            EXPECT_TRUE(fileText(configFile) == c.text) << c.name;
    }
    testsupport::unsetEnvironment(L"Kavelo");
}

// Another program holds the configuration file without read sharing while Photoshop
// starts, and lets go of it once the ball shows. Start-up could not read the stored ball
// state and went on with the default one: the ball shows, but the state it only assumed
// never reaches the file. A client's change is stored as ever.
TEST(Startup, ABallStateAssumedAtStartupIsNeverStored) {
    testsupport::TempAppData appData;
    testsupport::setEnvironment(L"Kavelo",
                                testsupport::programFolder() + L"standin_companion\\Kavelo.exe");
    const fs::path configFile = appData.folder() / L"Kavelo\\Usr\\plugin_config.json";
    const std::string stored = "{\"float_info\":{\"stat\":false,\"temp_path\":\"\"},\"tools\":[1]}";
    fs::create_directories(configFile.parent_path());
    std::ofstream(configFile, std::ios::binary) << stored;
    {
        testsupport::LoadedPlugin plugin;
        ASSERT_TRUE(plugin.loaded());
        testing::internal::CaptureStdout();
        bool ballMade = false;
        {
            testsupport::FileHolder holder(configFile, L"none");
            ASSERT_TRUE(holder.held()) << holder.whyNotHeld();
            EXPECT_EQ(plugin.startup(), 0);
            ballMade =
                plugin.sim.pumpUntil([] { return hostsim::findFloatingBall() != nullptr; }, 5000);
        }
        std::string output = testing::internal::GetCapturedStdout();
        ASSERT_TRUE(ballMade) << output;
        EXPECT_NE(output.find("read config error: "), std::string::npos) << output;
        EXPECT_EQ(fileText(configFile), stored);

        testsupport::WsTestClient client;
        ASSERT_TRUE(client.connectOnceListening("ws://127.0.0.1:6701/?id=kavelo_main", 5000));
        client.send(R"({"action_type":"update_float_stat","data":{"stat":true},)"
                    R"("from":"kavelo_main","to":"ps_native"})");
        ASSERT_TRUE(client.receive(3000).has_value());
        const std::string changed =
            "{\"float_info\":{\"stat\":true,\"temp_path\":\"\"},\"tools\":[1]}";
        EXPECT_TRUE(plugin.sim.pumpUntil([&] { return fileText(configFile) == changed; }, 5000))
            << fileText(configFile);
        EXPECT_TRUE(plugin.sim.violations().empty());
    }
    testsupport::unsetEnvironment(L"Kavelo");
}

// The host id is the host's folder with its white space removed: the simulated host,
// copied with the plug-in into a folder whose name has a space, runs and quits.
TEST(Startup, TheHostIdDropsTheWhiteSpaceOfTheHostFolder) {
    testsupport::TempAppData appData;
    const fs::path folder = appData.folder() / L"Photo Host";
    fs::create_directories(folder);
    const fs::path programs = fs::path(testsupport::programFolder());
    fs::copy_file(programs / L"host_simulator.exe", folder / L"host.exe");
    fs::copy_file(programs / L"KaveloHelp.8li", folder / L"KaveloHelp.8li");
    const fs::path input = appData.folder() / L"input.txt";
    const fs::path output = appData.folder() / L"output.txt";
    std::ofstream(input) << "quit\n";

    SECURITY_ATTRIBUTES inherit = {sizeof inherit, nullptr, TRUE};
    HANDLE in = CreateFileW(input.c_str(), GENERIC_READ, FILE_SHARE_READ, &inherit, OPEN_EXISTING,
                            FILE_ATTRIBUTE_NORMAL, nullptr);
    HANDLE out = CreateFileW(output.c_str(), GENERIC_WRITE, FILE_SHARE_READ, &inherit,
                             CREATE_ALWAYS, FILE_ATTRIBUTE_NORMAL, nullptr);
    ASSERT_NE(in, INVALID_HANDLE_VALUE);
    ASSERT_NE(out, INVALID_HANDLE_VALUE);
    testsupport::ChildStart start;
    start.exe = (folder / L"host.exe").wstring();
    start.input = in;
    start.output = out;
    start.folder = folder.wstring();
    std::string whyNotStarted;
    HANDLE process = testsupport::startChild(start, &whyNotStarted);
    CloseHandle(in);
    CloseHandle(out);
    ASSERT_NE(process, nullptr) << whyNotStarted;
    bool ended = WaitForSingleObject(process, 30000) == WAIT_OBJECT_0;
    if (!ended)
        TerminateProcess(process, 1);
    CloseHandle(process);
    ASSERT_TRUE(ended);

    std::ifstream read(output, std::ios::binary);
    std::string text(std::istreambuf_iterator<char>(read), {});
    std::string hostPath = (folder / L"host.exe").u8string();
    std::string hostId = (appData.folder() / L"PhotoHost").u8string();
    ASSERT_EQ(hostId.find(' '), std::string::npos) << "the temporary folder has a space";
    // The child's standard output is in text mode: its lines end in CR LF.
    EXPECT_NE(text.find("appPath:" + hostPath + ",id: " + hostId + "\r\n"), std::string::npos)
        << text;
}

} // namespace
