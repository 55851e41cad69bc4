#include "host_simulator/BallCommands.h"

#include <iostream>
#include <string>

#include "host_simulator/HostSimulator.h"

namespace hostsim {

namespace {

void printBall() {
    HWND ball = findFloatingBall();
    if (ball == nullptr) {
        std::cout << "ball: none" << std::endl;
        return;
    }
    RECT r = {};
    GetWindowRect(ball, &r);
    std::cout << "ball: class \"OWL.Dock\" title \"float_widget_kavelo\" "
              << (IsWindowVisible(ball) ? "visible" : "hidden") << " at " << r.left << "," << r.top
              << " size " << (r.right - r.left) << "x" << (r.bottom - r.top) << std::endl;
}

HWND findCompanion() {
    return FindWindowA("FLUTTER_RUNNER_WIN32_WINDOW", "Kavelo");
}

void printCompanion() {
    HWND companion = findCompanion();
    if (companion == nullptr) {
        std::cout << "companion: no window" << std::endl;
        return;
    }
    DWORD pid = 0;
    GetWindowThreadProcessId(companion, &pid);
    std::cout << "companion: pid " << pid << " "
              << (IsIconic(companion)          ? "minimised"
                  : IsWindowVisible(companion) ? "shown"
                                               : "hidden")
              << std::endl;
}

} // namespace

void addBallCommands(Console& console) {
    console.addCommand("minimize", "Photoshop's main window is minimised", [](const auto&) {
        ShowWindow(Simulator::instance().mainWindow(), SW_MINIMIZE);
        std::cout << "main window minimised" << std::endl;
    });
    console.addCommand("restore", "Photoshop's main window is restored", [](const auto&) {
        ShowWindow(Simulator::instance().mainWindow(), SW_RESTORE);
        std::cout << "main window restored" << std::endl;
    });
    console.addCommand("ball", "the floating ball's window state",
                       [](const auto&) { printBall(); });
    console.addCommand("ballclick", "a left click on the floating ball", [](const auto&) {
        HWND ball = findFloatingBall();
        if (ball == nullptr) {
            std::cout << "ballclick: no ball" << std::endl;
            return;
        }
        SendMessageW(ball, WM_LBUTTONDOWN, MK_LBUTTON, MAKELPARAM(20, 20));
        SendMessageW(ball, WM_LBUTTONUP, 0, MAKELPARAM(20, 20));
    });
    console.addCommand("companion", "[min]  the companion's main window (min: minimise it)",
                       [](const std::vector<std::string>& args) {
                           HWND companion = findCompanion();
                           if (companion != nullptr && !args.empty() && args[0] == "min")
                               ShowWindowAsync(companion, SW_MINIMIZE);
                           printCompanion();
                       });
}

} // namespace hostsim
