// Finding, starting and inspecting processes and their windows.
#pragma once

#include <windows.h>

#include <cstdint>
#include <string>

// Exported from the plug-in as IsIconic; the plug-in tests minimised windows only
// through this one, not the user32 function of the same name.
extern "C" int32_t kaveloIsIconic(HWND window);

uint32_t findProcessIdByName(const std::string& exeName);
bool isProcessRunning(const std::string& exeName);
std::string getHostExePath();
HWND findProcessWindowByClass(uint32_t processId, const std::string& className);
HWND launchApp(const std::string& programPath, const std::string& parameters);
void closeWindows(const char* className, const char* title);
std::string messageName(uint32_t message);
bool processIsRunning(const std::string& programName);
void StartApp(const std::string& application, const std::string& arguments);
