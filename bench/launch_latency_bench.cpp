// How long another client waits for an answer while "run_tool" requests start programs
// that are slow to become ready, and how far apart the retries of a pending request come.
// The real plug-in module runs in the host simulator; the programs are the tool stand-in,
// busy for a while before it reads its first message.
//
//   launch_latency_bench.exe [launches] [busy-ms] > build/launch.log 2> build/launch.table
//
// Standard output carries the plug-in's log. The table goes to standard error: the round
// trip of "get_ps_version" from another client, asked every 100 ms from the first
// "run_tool" until every program has started and a last busy period has passed; then the
// times between the -999 replies that the retries of a request for a running tool whose
// client never connects draw.
#include <windows.h>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <thread>
#include <vector>

#include <nlohmann/json.hpp>

#include "bench/BenchTiming.h"
#include "tests/support/PluginFixture.h"
#include "tests/support/StandInPrograms.h"
#include "tests/support/TempAppData.h"
#include "tests/support/WsTestClient.h"

namespace {

using benchsupport::Clock;
using benchsupport::msSince;
const std::string kServer = "ws://127.0.0.1:6701/?id=";

std::string runTool(const std::wstring& exe, const std::string& to) {
    return nlohmann::json{{"action_type", "run_tool"},
                          {"from", "kavelo_electron"},
                          {"to", to},
                          {"data",
                           {{"windows_app_path", std::filesystem::path(exe).u8string()},
                            {"process", "p"},
                            {"function", "m#x"}}}}
        .dump();
}

std::wstring toolName(int i) {
    return L"kvbench_slow_" + std::to_wstring(i) + L".exe";
}

} // namespace

int main(int argc, char** argv) {
    int launches = argc > 1 ? std::atoi(argv[1]) : 20;
    int busyMs = argc > 2 ? std::atoi(argv[2]) : 2000;

    testsupport::TempAppData appData;
    testsupport::unsetEnvironment(L"Kavelo");
    std::wstring folder = testsupport::freshTempFolder(L"launch_latency_bench");
    std::vector<std::wstring> tools;
    for (int i = 0; i < launches; ++i)
        tools.push_back(testsupport::prepareTool(folder, toolName(i),
                                                 {{"connect_delay_ms", "never"},
                                                  {"pump_delay_ms", std::to_string(busyMs)},
                                                  {"life_ms", "120000"}}));
    std::wstring running = testsupport::prepareTool(
        folder, L"kvbench_running.exe", {{"connect_delay_ms", "never"}, {"life_ms", "120000"}});

    testsupport::LoadedPlugin plugin;
    if (!plugin.loaded() || plugin.startup() != 0) {
        std::fprintf(stderr, "the plug-in did not start\n");
        return 1;
    }
    testsupport::WsTestClient requester, other;
    if (!requester.connectOnceListening(kServer + "kavelo_electron") ||
        !other.connectOnceListening(kServer + "other_client")) {
        std::fprintf(stderr, "could not connect to the link\n");
        return 1;
    }

    // Phase 1: the launches, and the other client's round trips meanwhile.
    std::atomic<bool> done{false};
    std::vector<double> roundTrips;
    double allStartedMs = -1;
    Clock::time_point begin = Clock::now();
    std::thread asker([&] {
        for (int i = 0; i < launches; ++i)
            requester.send(runTool(tools[size_t(i)], "tool_slow"));
        Clock::time_point lastStarted{};
        while (msSince(begin) < 180000) {
            Clock::time_point sent = Clock::now();
            other.send(
                R"({"action_type":"get_ps_version","from":"other_client","to":"ps_native"})");
            if (!other.receive(180000))
                break;
            roundTrips.push_back(msSince(sent));
            if (allStartedMs < 0) {
                bool all = true;
                for (int i = 0; i < launches && all; ++i)
                    all = testsupport::findProcessNamed(toolName(i)) != 0;
                if (all) {
                    allStartedMs = msSince(begin);
                    lastStarted = Clock::now();
                }
            } else if (msSince(lastStarted) > busyMs + 1500) {
                break;
            }
            Sleep(100);
        }
        done = true;
    });
    plugin.sim.pumpUntil([&] { return done.load(); }, 200000);
    asker.join();
    while (requester.receive(50)) { // the -999 replies of phase 1
    }

    // Phase 2: a running tool whose client never connects: one -999 reply per attempt.
    std::vector<double> replyTimes;
    std::atomic<bool> retriesDone{false};
    testsupport::StartedProgram runningTool(running);
    std::thread retries([&] {
        Clock::time_point sent = Clock::now();
        requester.send(runTool(running, "tool_never"));
        while (auto reply = requester.receive(4000)) {
            nlohmann::json parsed = nlohmann::json::parse(*reply, nullptr, false);
            if (parsed.is_object() && parsed["data"].value("code", 0) == -999)
                replyTimes.push_back(msSince(sent));
        }
        retriesDone = true;
    });
    plugin.sim.pumpUntil([&] { return retriesDone.load(); }, 60000);
    retries.join();

    for (int i = 0; i < launches; ++i)
        testsupport::endProcessesNamed(toolName(i));
    testsupport::endProcessesNamed(L"kvbench_running.exe");

    std::fprintf(stderr, "%d launches of programs busy %d ms before their first message\n",
                 launches, busyMs);
    std::fprintf(stderr, "all started after %.0f ms\n", allStartedMs);
    std::fprintf(stderr, "%-22s %6s %10s %10s %10s\n", "other client", "asks", "p50 ms", "p99 ms",
                 "max ms");
    benchsupport::printPercentileRow(22, "get_ps_version", roundTrips);
    std::fprintf(stderr, "first round trips (ms):");
    for (size_t i = 0; i < roundTrips.size() && i < 8; ++i)
        std::fprintf(stderr, " %.1f", roundTrips[i]);
    std::fprintf(stderr, "\n");
    std::fprintf(stderr, "retries: %zu -999 replies; first after %.0f ms; intervals (ms):",
                 replyTimes.size(), replyTimes.empty() ? 0.0 : replyTimes[0]);
    for (size_t i = 1; i < replyTimes.size(); ++i)
        std::fprintf(stderr, " %.0f", replyTimes[i] - replyTimes[i - 1]);
    std::fprintf(stderr, "\n");
    // The prefix is left as it was found.
    plugin.shutdown();
    std::error_code ignored;
    std::filesystem::remove_all(folder, ignored);
    std::filesystem::remove(std::filesystem::path(folder).parent_path(), ignored); // if empty
    return 0;
}
