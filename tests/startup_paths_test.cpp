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

// A configuration file that exists but cannot be read at start-up: the plug-in starts
// all the same with the default ball (server, subclass, timer and notifier), says so,
// and the first tick's "float_info" write does not go over the file it could not read.
TEST(Startup, UnreadableConfigurationStartsWithTheDefaultBall) {
    struct Case {
        const char* name;
        bool folderInThePlace; // else a file held by another program without read sharing
    } cases[] = {{"a folder where the file should be", true},
                 {"held open without read sharing", false}};
    for (const Case& c : cases) {
        testsupport::TempAppData appData;
        const fs::path configFile = appData.folder() / L"Kavelo\\Usr\\plugin_config.json";
        const std::string stored = "{\"float_info\":{\"stat\":false,\"temp_path\":\"\"}}";
        std::unique_ptr<testsupport::FileHolder> holder;
        if (c.folderInThePlace) {
            fs::create_directories(configFile);
        } else {
            fs::create_directories(configFile.parent_path());
            std::ofstream(configFile, std::ios::binary) << stored;
            holder = std::make_unique<testsupport::FileHolder>(configFile, L"none");
            ASSERT_TRUE(holder->held()) << c.name << ": " << holder->whyNotHeld();
        }
        {
            testsupport::LoadedPlugin plugin;
            ASSERT_TRUE(plugin.loaded());
            LONG_PTR hostProcedure = GetWindowLongPtrW(plugin.sim.mainWindow(), GWLP_WNDPROC);
            testing::internal::CaptureStdout();
            EXPECT_EQ(plugin.startup(), 0) << c.name;
            // The first tick reads the host's version and runs the posted ball state.
            EXPECT_TRUE(plugin.sim.pumpUntil(
                [&] {
                    return plugin.sim.propertyGets[{FourCC("8BIM"), FourCC("vers")}] > 0;
                },
                3000))
                << c.name;
            std::string output = testing::internal::GetCapturedStdout();
            EXPECT_NE(output.find("read config error: "), std::string::npos) << c.name << output;
            EXPECT_NE(output.find("appPath:"), std::string::npos) << c.name;
            EXPECT_NE(GetWindowLongPtrW(plugin.sim.mainWindow(), GWLP_WNDPROC), hostProcedure)
                << c.name;
            EXPECT_EQ(plugin.sim.notifiers().size(), 1u) << c.name;
            testsupport::WsTestClient client;
            EXPECT_TRUE(client.connectOnceListening("ws://127.0.0.1:6701/?id=kavelo_main", 5000))
                << c.name;
            EXPECT_TRUE(plugin.sim.violations().empty()) << c.name;
        }
        holder.reset();
        if (c.folderInThePlace) {
            EXPECT_TRUE(fs::is_directory(configFile)) << c.name;
        } else {
            std::ifstream in(configFile, std::ios::binary);
            EXPECT_EQ(std::string(std::istreambuf_iterator<char>(in), {}), stored) << c.name;
        }
    }
}

std::string fileText(const fs::path& file) {
    std::ifstream in(file, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), {});
}

// Another program holds the configuration file without read sharing while Photoshop
// starts, and lets go of it before the first timer tick. Start-up could not read the
// stored ball state and went on with the default one: the first tick shows the ball, but
// the state it only assumed never reaches the file. A client's change is stored as ever.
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
        {
            testsupport::FileHolder holder(configFile, L"none");
            ASSERT_TRUE(holder.held()) << holder.whyNotHeld();
            EXPECT_EQ(plugin.startup(), 0);
        } // let go: no message has been pumped since, so no tick has run yet
        bool ballMade =
            plugin.sim.pumpUntil([] { return hostsim::findFloatingBall() != nullptr; }, 5000);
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
