// A fresh, empty folder used as APPDATA for one test; the old value comes back and the
// folder is removed at the end.
#pragma once

#include <filesystem>
#include <string>

namespace testsupport {

// A new empty folder under the temporary folder; its name ends with the given suffix.
std::filesystem::path makeTempFolder(const std::wstring& suffix = L"");

// Sets an environment variable where both Win32 and the C runtime see it (CRT getenv does
// not see SetEnvironmentVariableW alone under Wine). A null value removes it.
void setEnvironment(const wchar_t* name, const wchar_t* value);

class ScopedAppData {
  public:
    // APPDATA becomes a new temporary folder, or `sub` below it when given (not created).
    explicit ScopedAppData(const std::wstring& sub = L"");
    ~ScopedAppData();
    ScopedAppData(const ScopedAppData&) = delete;
    ScopedAppData& operator=(const ScopedAppData&) = delete;

    const std::filesystem::path& root() const { return root_; } // the temporary folder
    const std::filesystem::path& appData() const { return appData_; }
    // Where the configuration file lies under this APPDATA.
    std::filesystem::path configFile() const;
    void unset(); // APPDATA not set at all

  private:
    std::filesystem::path root_;
    std::filesystem::path appData_;
    bool hadOld_ = false;
    std::wstring old_;
};

} // namespace testsupport
