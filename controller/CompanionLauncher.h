// The companion program: where its executable is, and starting it or bringing its main
// window to the front (HostState::getCompanionAppPath, HostState::launchCompanion).
#pragma once

#include <windows.h>

#include <string>

// The companion's own client id, which also stands in for a tool that cannot be found.
constexpr const char* kCompanionClientId = "kavelo_main";
constexpr const char* kCompanionExeName = "Kavelo.exe";

// The companion's main window, null when it has none.
HWND findCompanionWindow();

// The companion's path as the "Kavelo" environment variable gives it ("" when it is not
// set), logged as "get app data from env:": where the companion is looked for when the
// configuration names no existing file.
std::string companionPathFromEnvironment();

// The floating ball's image: the companion's own, in data\flutter_assets\assets\env
// beside its executable at `companionPath`, copied once to the user's temporary folder,
// where the ball loads it (an existing copy is never replaced). Returns the copy's path
// (UTF-8); throws when there is no copy and the companion's image cannot be copied.
std::string floatBallImage(const std::string& companionPath);
