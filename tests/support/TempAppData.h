// Points APPDATA at a fresh temporary folder for the life of the object, so tests never
// touch a real configuration file.
#pragma once

#include <filesystem>
#include <string>

namespace testsupport {

class TempAppData {
  public:
    TempAppData();
    ~TempAppData();
    const std::filesystem::path& folder() const { return folder_; }
    // Where the plug-in keeps its configuration under this folder.
    std::filesystem::path configFile() const {
        return folder_ / L"Kavelo" / L"Usr" / L"plugin_config.json";
    }

  private:
    std::filesystem::path folder_;
    std::wstring previous_;
    bool hadPrevious_ = false;
};

// Sets an environment variable for both the Win32 and the CRT views of the environment.
void setEnvironment(const std::wstring& name, const std::wstring& value);
void unsetEnvironment(const std::wstring& name);

} // namespace testsupport
