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
