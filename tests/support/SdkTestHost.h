// For tests that call the SDK sample library directly: the host simulator as the host,
// the test program as the module (its resources stand in for the plug-in's), and a
// driver that answers the modal dialogs and message boxes the library shows.
#pragma once

#include <windows.h>

#include <functional>
#include <string>
#include <vector>

namespace testsupport {

// Starts the simulator on this thread, hands its basic suite to the suite holders and
// makes this program the module whose resources the library loads.
void UseLinkedHost();

// Watches, on a helper thread, for a modal dialog ("#32770") of this process to become
// visible, records its texts, runs the action on it (default: posts IDOK) and repeats
// for `count` dialogs. Watchdog: when finish() has not been called by the timeout, the
// test is stuck; the driver then ends every dialog of the process, and finish() fails
// the test. A test still stuck (a handler that never returns) 3 s later ends the process
// with a message, so it fails within seconds instead of hanging to ctest's timeout.
class DialogDriver {
  public:
    using Action = std::function<void(HWND dialog)>;
    explicit DialogDriver(Action action = nullptr, int count = 1, DWORD timeoutMs = 5000);
    ~DialogDriver();
    // Waits for the helper thread; the texts of each dialog seen, its children's texts
    // joined by '|'. Adds a test failure when the watchdog had to end a dialog.
    std::vector<std::string> finish();

  private:
    struct State;
    State* state_;
};

// Text of every child window of a dialog, joined by '|'.
std::string DialogTexts(HWND dialog);

} // namespace testsupport
