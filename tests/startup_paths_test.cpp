#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <string>

#include "controller/ProcessUtils.h"
#include "controller/TextUtils.h"
#include "tests/support/PluginFixture.h"
#include "tests/support/TempAppData.h"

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

TEST(Startup, UnreadableConfigurationFailsTheStartUp) {
    testsupport::TempAppData appData;
    // A folder where the file should be.
    const fs::path configFile = appData.folder() / L"Kavelo\\Usr\\plugin_config.json";
    fs::create_directories(configFile);
    testsupport::LoadedPlugin plugin;
    ASSERT_TRUE(plugin.loaded());
    testing::internal::CaptureStdout();
    EXPECT_NE(plugin.startup(), 0);
    testing::internal::GetCapturedStdout();
    EXPECT_TRUE(fs::is_directory(configFile));
}

} // namespace
