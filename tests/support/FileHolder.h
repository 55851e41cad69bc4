// A second process that holds a file open, as the companion does while it reads the
// configuration file.
#pragma once

#include <windows.h>

#include <filesystem>
#include <string>

namespace testsupport {

class FileHolder {
  public:
    // `share`: "rw" (read and write sharing), "r" (read sharing) or "none". Waits until
    // the file is open in the other process; held() tells whether it is.
    FileHolder(const std::filesystem::path& file, const std::wstring& share);
    ~FileHolder(); // lets the other process close the file and end
    FileHolder(const FileHolder&) = delete;
    FileHolder& operator=(const FileHolder&) = delete;
    bool held() const { return held_; }
    // Why the file is not held, for a test's failure message; "" while it is.
    const std::string& whyNotHeld() const { return whyNotHeld_; }

  private:
    HANDLE ready_ = nullptr;
    HANDLE release_ = nullptr;
    HANDLE process_ = nullptr;
    bool held_ = false;
    std::string whyNotHeld_;
};

} // namespace testsupport
