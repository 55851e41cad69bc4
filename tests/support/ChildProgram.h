// Starting the test programs that tests run beside themselves (the host simulator, file
// holders, readers): one place for the Windows process calls and their errors.
#pragma once

#include <windows.h>

#include <string>

namespace testsupport {

// A name for a named event or mapping that no other test process uses.
std::wstring uniqueObjectName(const std::wstring& prefix, const wchar_t* role);

struct ChildStart {
    std::wstring exe;       // full path of the program
    std::wstring arguments; // what follows the quoted program path on its command line
    // Inheritable handles given to the child as its standard input and output (and error);
    // the child inherits nothing when both are null.
    HANDLE input = nullptr;
    HANDLE output = nullptr;
    std::wstring folder; // its working folder; empty: ours
};

// Starts the program and returns its process handle, or null with the reason in *error.
HANDLE startChild(const ChildStart& start, std::string* error);

} // namespace testsupport
