/*
 * Finds the plug-in's floating ball among the calling thread's top-level windows by class
 * "OWL.Dock" and its title. The callback returns FALSE at the first match to stop enumeration, and
 * null comes back when nothing matches.
 */
#include "host_simulator/HostSimulator.h"

#include <string>

namespace hostsim {

// The plug-in makes its ball on Photoshop's main thread, the console's thread.
HWND findFloatingBall() {
    HWND found = nullptr;
    EnumThreadWindows(
        GetCurrentThreadId(),
        [](HWND window, LPARAM result) -> BOOL {
            char className[64] = {0}, title[64] = {0};
            GetClassNameA(window, className, sizeof className);
            GetWindowTextA(window, title, sizeof title);
            if (std::string(className) != "OWL.Dock" || std::string(title) != "float_widget_kavelo")
                return TRUE;
            *reinterpret_cast<HWND*>(result) = window;
            return FALSE;
        },
        reinterpret_cast<LPARAM>(&found));
    return found;
}

} // namespace hostsim
