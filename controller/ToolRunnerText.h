// Text pieces of the tool runner's log lines and its window lookup.
#pragma once

#include <windows.h>

#include <string>

// A file name as the log shows it: in double quotes, with a backslash before every
// double quote and backslash inside.
std::string quotedFileName(const std::string& fileName);

// A window handle as the log shows it: 16 upper-case hex digits, all zeros for none.
std::string windowHandleText(HWND window);

// The log line of a launch: "start", the quoted file name, " pid:" and the window handle,
// or, when the launch refused the file, "not started", the quoted file name and why.
std::string launchLogLine(const std::string& fileName, HWND window, const std::string& refusal);

// The title a tool's main window is found by: the last "#"-separated part of "function".
std::string toolWindowTitle(const std::string& function);
