// What starting programs and retrying "run_tool" requests cost the host and the process,
// in three scenarios, one per run (the real plug-in module in the host simulator):
//
//   launch_promises_bench.exe memory [requests] [MB] [slow]
//       `slow` (8) requests for programs that are slow to become ready keep the launch
//       thread busy; then `requests` (30) "run_tool" requests of `MB` (30) MB each come
//       behind them, one after another. Prints how much the process's commit charge grew
//       once the server has handled them all, and the most it grew meanwhile.
//       The plug-in's log says how many were refused ("launch queue full").
//   launch_promises_bench.exe retry [MB] [seconds]
//       A "run_tool" request of `MB` (30) MB for a running tool whose client never
//       connects is retried for `seconds` (15) while Photoshop gains focus again and again
//       (as the simulator's `focus` command does it). Prints the main thread's timer ticks
//       (p50, longest) and the focus notifications' delays (from the command to the
//       companion's frame).
//   launch_promises_bench.exe companion
//       Three quick "get_tool_list" with no stored tools, then, behind one slow launch,
//       two starts of the companion 2.1 s apart from Photoshop's menu ("About"). Prints
//       how many companions each started.
//
// Standard output carries the plug-in's log (large for the first two: send it to a file);
// the figures go to standard error.
#include <windows.h>

#include <psapi.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "bench/BenchTiming.h"
#include "bench/FrameLog.h"
#include "tests/support/PluginFixture.h"
#include "tests/support/StandInPrograms.h"
#include "tests/support/TempAppData.h"
#include "tests/support/WsTestClient.h"

namespace {

using benchsupport::Clock;
using benchsupport::msSince;
const std::string kServer = "ws://127.0.0.1:6701/?id=";

std::string runTool(const std::wstring& exe, const std::string& to, size_t padBytes = 0) {
    nlohmann::json data = {{"windows_app_path", std::filesystem::path(exe).u8string()},
                           {"process", "p"},
                           {"function", "m#x"}};
    if (padBytes > 0)
        data["pad"] = std::string(padBytes, 'x');
    return nlohmann::json{
        {"action_type", "run_tool"}, {"from", "kavelo_electron"}, {"to", to}, {"data", data}}
        .dump();
}

// The process's commit charge (Wine reports it as PagefileUsage; its peak is not kept).
size_t committedNow() {
    PROCESS_MEMORY_COUNTERS counters{};
    counters.cb = sizeof counters;
    GetProcessMemoryInfo(GetCurrentProcess(), &counters, sizeof counters);
    return counters.PagefileUsage;
}

double megabytes(size_t bytes) {
    return double(bytes) / 1e6;
}

// The plug-in started in the simulator, and a client connected as `id`.
bool startAndConnect(testsupport::LoadedPlugin& plugin, testsupport::WsTestClient& client,
                     const std::string& id) {
    if (!plugin.loaded() || plugin.startup() != 0) {
        std::fprintf(stderr, "the plug-in did not start\n");
        return false;
    }
    if (!client.connectOnceListening(kServer + id)) {
        std::fprintf(stderr, "could not connect to the link\n");
        return false;
    }
    return true;
}

struct Bench {
    testsupport::TempAppData appData;
    std::wstring folder = testsupport::freshTempFolder(L"launch_promises_bench");
    std::vector<std::wstring> programs;

    std::wstring tool(const std::wstring& name, testsupport::StandInSettings settings) {
        programs.push_back(name);
        settings.emplace("connect_delay_ms", "never");
        settings.emplace("life_ms", "120000");
        return testsupport::prepareTool(folder, name, settings);
    }
    ~Bench() {
        for (const std::wstring& name : programs)
            testsupport::endProcessesNamed(name);
        std::error_code ignored;
        std::filesystem::remove_all(folder, ignored);
        std::filesystem::remove(std::filesystem::path(folder).parent_path(), ignored);
    }
};

int memoryScenario(int requests, double mb, int slow) {
    Bench bench;
    testsupport::unsetEnvironment(L"Kavelo");
    std::vector<std::wstring> slowTools;
    for (int i = 0; i < slow; ++i)
        slowTools.push_back(bench.tool(L"kvbench_slow_" + std::to_wstring(i) + L".exe",
                                       {{"pump_delay_ms", "10000"}}));
    std::wstring target = bench.tool(L"kvbench_target.exe", {});
    testsupport::LoadedPlugin plugin;
    testsupport::WsTestClient requester;
    if (!startAndConnect(plugin, requester, "kavelo_electron"))
        return 1;
    const std::string version =
        R"({"action_type":"get_ps_version","from":"kavelo_electron","to":"ps_native"})";
    // The server handles a client's messages in turn: the answer to this one comes once it
    // has handled everything sent before it.
    auto handledSoFar = [&] {
        requester.send(
            R"({"action_type":"get_ps_version","from":"kavelo_electron","to":"ps_native"})");
        while (auto frame = requester.receive(300000))
            if (frame->find("\"code\":1") != std::string::npos)
                return true;
        return false;
    };
    const std::string large = runTool(target, "tool_target", size_t(mb * 1e6));
    handledSoFar();
    size_t before = committedNow();

    for (const std::wstring& exe : slowTools)
        requester.send(runTool(exe, "tool_slow"));
    // One at a time, so the client's own copies do not count: what grows is the plug-in's.
    auto start = Clock::now();
    size_t most = before;
    bool handled = true;
    for (int i = 0; i < requests && handled; ++i) {
        requester.send(large);
        handled = handledSoFar();
        most = std::max(most, committedNow());
    }
    double handledMs = msSince(start);
    size_t waiting = committedNow();
    std::fprintf(stderr, "%d requests of %.1f MB behind %d slow launches: %s in %.0f ms\n",
                 requests, mb, slow, handled ? "handled" : "NOT handled", handledMs);
    std::fprintf(stderr, "commit charge before     %10.1f MB\n", megabytes(before));
    std::fprintf(stderr, "grown once all are in    %10.1f MB\n", megabytes(waiting - before));
    std::fprintf(stderr, "most grown meanwhile     %10.1f MB\n", megabytes(most - before));
    plugin.shutdown(); // quitting drops what waits
    return handled ? 0 : 1;
}

int retryScenario(double mb, int seconds) {
    Bench bench;
    testsupport::unsetEnvironment(L"Kavelo");
    std::wstring running = bench.tool(L"kvbench_retried.exe", {});
    testsupport::StartedProgram program(running);
    testsupport::LoadedPlugin plugin;
    testsupport::WsTestClient requester, companion;
    if (!startAndConnect(plugin, requester, "kavelo_electron") ||
        !companion.connectOnceListening(kServer + "kavelo_main"))
        return 1;
    // Only the start of each frame: a -999 reply to a large request is large.
    benchsupport::FrameLog replies(requester, 300), notes(companion, 300);
    plugin.sim.pumpFor(500); // start-up's first ticks

    requester.send(runTool(running, "tool_never", size_t(mb * 1e6)));
    benchsupport::FocusAndTicks figures = benchsupport::timeFocusAndTicks(
        plugin.sim.mainWindow(), [&] { return notes.takeHolding("\"update_active_stat\""); },
        Clock::now() + std::chrono::seconds(seconds));
    size_t bounced = replies.count("\"code\":-999");
    std::fprintf(stderr, "a %.1f MB run_tool for a running tool that never connects, %d s\n", mb,
                 seconds);
    std::fprintf(stderr, "attempts answered -999: %zu\n", bounced);
    std::fprintf(stderr, "%-14s %6s %10s %10s %10s\n", "", "count", "p50 ms", "p99 ms", "max ms");
    benchsupport::printPercentileRow(14, "timer ticks", figures.ticks);
    benchsupport::printPercentileRow(14, "focus delay", figures.focus);
    plugin.shutdown();
    return 0;
}

int companionScenario() {
    Bench bench;
    std::wstring companion = testsupport::prepareCompanion(bench.folder + L"\\companion",
                                                           {{"connect_delay_ms", "never"}});
    bench.programs.push_back(L"Kavelo.exe");
    testsupport::setEnvironment(L"Kavelo", companion);
    std::wstring slow = bench.tool(L"kvbench_slow_start.exe", {{"pump_delay_ms", "10000"}});
    testsupport::LoadedPlugin plugin;
    testsupport::WsTestClient requester;
    if (!startAndConnect(plugin, requester, "kavelo_electron"))
        return 1;
    // Start-up's first tick stores the ball's state, and with it a configuration file
    // without tools.
    plugin.sim.pumpFor(500);

    const std::string getToolList =
        R"({"action_type":"get_tool_list","from":"kavelo_electron","to":"ps_native"})";
    for (int i = 0; i < 3; ++i)
        requester.send(getToolList);
    int answered = 0;
    for (; answered < 3; ++answered)
        if (!requester.receive(30000))
            break;
    plugin.sim.pumpFor(8000); // every start has run (each waits at most 3 s)
    size_t fromRequests = testsupport::countChildrenNamed(L"Kavelo.exe");
    testsupport::endProcessesNamed(L"Kavelo.exe");

    requester.send(runTool(slow, "tool_slow"));
    plugin.sim.pumpFor(300); // its launch is under way
    plugin.call("SP Interface", "About");
    plugin.sim.pumpFor(2100);
    plugin.call("SP Interface", "About");
    plugin.sim.pumpFor(12000);
    size_t fromMenu = testsupport::countChildrenNamed(L"Kavelo.exe");

    std::fprintf(stderr, "three quick get_tool_list (%d answered): %zu companion(s) started\n",
                 answered, fromRequests);
    std::fprintf(stderr, "two About 2.1 s apart behind a slow launch: %zu companion(s) started\n",
                 fromMenu);
    plugin.shutdown();
    testsupport::unsetEnvironment(L"Kavelo");
    return 0;
}

} // namespace

int main(int argc, char** argv) {
    std::string scenario = argc > 1 ? argv[1] : "";
    auto number = [&](int index, double fallback) {
        return argc > index ? std::atof(argv[index]) : fallback;
    };
    if (scenario == "memory")
        return memoryScenario(int(number(2, 30)), number(3, 30), int(number(4, 8)));
    if (scenario == "retry")
        return retryScenario(number(2, 30), int(number(3, 15)));
    if (scenario == "companion")
        return companionScenario();
    std::fprintf(stderr, "usage: launch_promises_bench.exe memory|retry|companion [...]\n");
    return 2;
}
