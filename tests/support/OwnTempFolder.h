// A temporary folder of the test program's own: TMP and TEMP point at it while the object
// lives, for the program and every program it starts, and it is removed with all it holds
// at the end. What the tests and the plug-in leave in the temporary folder (the ball's
// image copy, stand-in programs, test folders) then never stays in the Wine prefix.
#pragma once

#include <filesystem>
#include <string>

namespace testsupport {

class OwnTempFolder {
  public:
    OwnTempFolder();
    ~OwnTempFolder();
    OwnTempFolder(const OwnTempFolder&) = delete;
    OwnTempFolder& operator=(const OwnTempFolder&) = delete;

    const std::filesystem::path& folder() const { return folder_; }
    // Puts TMP and TEMP back and removes the folder; "" when it is gone, else why not.
    std::string remove();

  private:
    std::filesystem::path folder_;
    std::wstring previousTmp_, previousTemp_;
    bool removed_ = false;
};

} // namespace testsupport
