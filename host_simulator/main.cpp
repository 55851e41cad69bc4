// Starts a simulated Photoshop with the plug-in loaded and a console on standard input.
#include <iostream>
#include <string>

#include "controller/LogText.h"
#include "host_simulator/BallCommands.h"
#include "host_simulator/Console.h"
#include "host_simulator/EventCommands.h"
#include "host_simulator/HostSimulator.h"

namespace {

std::wstring besideThisProgram(const wchar_t* fileName) {
    wchar_t path[MAX_PATH] = {0};
    GetModuleFileNameW(nullptr, path, MAX_PATH);
    std::wstring folder(path);
    folder = folder.substr(0, folder.find_last_of(L"\\/") + 1);
    return folder + fileName;
}

std::string utf8Of(const std::u16string& text) {
    const auto* wide = reinterpret_cast<const wchar_t*>(text.c_str());
    int length =
        WideCharToMultiByte(CP_UTF8, 0, wide, int(text.size()), nullptr, 0, nullptr, nullptr);
    std::string utf8(size_t(length > 0 ? length : 0), '\0');
    if (length > 0)
        WideCharToMultiByte(CP_UTF8, 0, wide, int(text.size()), &utf8[0], length, nullptr, nullptr);
    return utf8;
}

} // namespace

int main() {
    hostsim::Simulator& sim = hostsim::Simulator::instance();
    sim.start();
    if (!sim.loadPlugin(besideThisProgram(L"KaveloHelp.8li"))) {
        std::cerr << "cannot load KaveloHelp.8li" << std::endl;
        return 1;
    }
    // A "jsx" request's script reaches the host here: show it at work, escaped as the
    // plug-in's log lines are, since a client chose it (control bytes would reach the
    // terminal, line ends would make it look like other lines).
    sim.onScript = [](const std::u16string& script) {
        std::cout << "host runs jsx script: " << escapeMessageForLog(utf8Of(script)) << std::endl;
    };
    int32_t started = sim.call("SP Interface", "Startup");
    std::cout << "Startup: " << started << std::endl;

    hostsim::Console console;
    console.addCommand("about", "the plug-in's About selector", [&](const auto&) {
        int32_t result = sim.call("SP Interface", "About");
        std::cout << "About: " << result << std::endl;
    });
    console.addCommand("doit", "the plug-in's automation command (Do It)", [&](const auto&) {
        int32_t result = sim.call("PS Photoshop", "Do It");
        std::cout << "Do It: " << result << std::endl;
    });
    hostsim::addEventCommands(console);
    hostsim::addBallCommands(console);
    std::cout << "host simulator ready; type help" << std::endl;
    console.run();

    int32_t stopped = sim.call("SP Interface", "Shutdown");
    std::cout << "Shutdown: " << stopped << std::endl;
    sim.unloadPlugin();
    for (const std::string& v : sim.violations())
        std::cout << "main-thread violation: " << v << std::endl;
    return 0;
}
