// Request dispatch timings: the "get_ps_version" round trip and the delay from a "jsx"
// request to the script's start inside the host. Measured in-process (the dispatcher
// and the 100 ms timer of the plug-in code linked in) and, when the companion link's
// server answers on port 6701, over WebSocket with the real plug-in module loaded.
#include <windows.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <functional>
#include <iostream>
#include <sstream>
#include <string>
#include <vector>

#include "controller/HostState.h"
#include "controller/WorkQueue.h"
#include "host_sdk/ScriptRunner.h"
#include "tests/support/LinkedHost.h"
#include "tests/support/PluginFixture.h"
#include "tests/support/TempAppData.h"
#include "tests/support/WsTestClient.h"

namespace {

using Clock = std::chrono::steady_clock;

const std::string kVersionRequest =
    R"({"action_type":"get_ps_version","from":"kavelo_main","to":"ps_native"})";
constexpr int kRoundTrips = 3000;
constexpr int kScripts = 30;

struct Row {
    std::string what;
    size_t samples;
    double p50Ms, p99Ms, maxMs;
};

double percentile(std::vector<double> values, double p) {
    if (values.empty())
        return 0;
    std::sort(values.begin(), values.end());
    // The min keeps the index in range should p exceed 1.
    size_t index = std::min(values.size() - 1, size_t(p * double(values.size() - 1) + 0.5));
    return values[index];
}

// The maximum is taken from the unsorted values; an empty vector gives a row of zeros with zero
// samples.
Row summarize(const std::string& what, const std::vector<double>& ms) {
    double maxMs = ms.empty() ? 0 : *std::max_element(ms.begin(), ms.end());
    return {what, ms.size(), percentile(ms, 0.50), percentile(ms, 0.99), maxMs};
}

double since(Clock::time_point start) {
    return std::chrono::duration<double, std::milli>(Clock::now() - start).count();
}

// Time until the simulator has recorded one more script, pumping the main thread.
std::vector<double> scriptDelays(hostsim::Simulator& sim, const std::function<void()>& request) {
    std::vector<double> delays;
    for (int i = 0; i < kScripts; ++i) {
        size_t before = sim.scriptCount();
        auto start = Clock::now();
        request();
        // The count is read before the request so that only a new script counts. A script that has
        // not started within 2000 ms adds no sample, so a row may hold fewer than kScripts.
        if (sim.pumpUntil([&] { return sim.scriptCount() > before; }, 2000))
            delays.push_back(since(start));
    }
    return delays;
}

// Fills the shared HostState instance by hand (script runner, host window, version, started flag)
// so handleRequest can be called directly, without a loaded module.
std::vector<Row> inProcess() {
    hostsim::Simulator& sim = testsupport::linkHostToPluginCode();
    HostState* state = HostState::instance();
    state->scriptRunner = new ScriptRunner();
    state->hostWindow = sim.mainWindow();
    state->setHostVersion("24.1.0");
    state->started = true;

    std::vector<double> calls;
    for (int i = 0; i < kRoundTrips; ++i) {
        auto start = Clock::now();
        std::string reply = state->handleRequest(kVersionRequest);
        calls.push_back(since(start));
        // An empty reply ends the loop after its time is recorded, so the sample count shows where
        // it stopped.
        if (reply.empty())
            break;
    }
    // handleRequest leaves a "jsx" script for the main thread, so the timer must run on the
    // simulator's window for scripts to start. Each delay then includes up to one timer period.
    UINT_PTR timer = SetTimer(sim.mainWindow(), kHostTimerId, kHostTimerPeriodMs, hostTimerProc);
    std::vector<double> scripts = scriptDelays(sim, [&] {
        state->handleRequest(R"({"action_type":"jsx","data":"1","from":"k","to":"ps_native"})");
    });
    KillTimer(sim.mainWindow(), timer);
    state->started = false;
    return {summarize("get_ps_version, handleRequest call", calls),
            summarize("jsx request to script start (timer)", scripts)};
}

// Returns no rows if the plug-in fails to start or the server does not accept a connection within
// 3000 ms. The plug-in and temporary app data are released when the function returns.
std::vector<Row> overWebSocket() {
    testsupport::TempAppData appData;
    testsupport::LoadedPlugin plugin;
    if (!plugin.loaded() || plugin.startup() != 0)
        return {};
    testsupport::WsTestClient client;
    if (!client.connect("ws://127.0.0.1:6701/?id=kavelo_main", 3000))
        return {};
    std::vector<double> trips;
    for (int i = 0; i < kRoundTrips; ++i) {
        auto start = Clock::now();
        client.send(kVersionRequest);
        // A reply missing after 2000 ms ends the round trips without adding a sample.
        if (!client.receive(2000))
            break;
        trips.push_back(since(start));
    }
    std::vector<double> scripts = scriptDelays(plugin.sim, [&] {
        client.send(R"({"action_type":"jsx","data":"1","from":"kavelo_main","to":"ps_native"})");
    });
    return {summarize("get_ps_version, WebSocket round trip", trips),
            summarize("jsx over WebSocket to script start", scripts)};
}

void print(const Row& row) {
    char line[160];
    std::snprintf(line, sizeof line, "| %-38s | %7zu | %9.3f | %9.3f | %9.3f |", row.what.c_str(),
                  row.samples, row.p50Ms, row.p99Ms, row.maxMs);
    std::cout << line << std::endl;
}

} // namespace

int main() {
    std::vector<Row> rows;
    {
        // The dispatcher's log lines would swamp the table.
        std::ostringstream quiet;
        // Standard output goes into a discarded buffer for both measurements and is restored
        // before the table is printed.
        std::streambuf* previous = std::cout.rdbuf(quiet.rdbuf());
        rows = inProcess();
        std::vector<Row> ws = overWebSocket();
        rows.insert(rows.end(), ws.begin(), ws.end());
        std::cout.rdbuf(previous);
        // An empty WebSocket result becomes a zero-sample row, so the table always says the
        // WebSocket case was not measured.
        if (ws.empty())
            rows.push_back({"WebSocket: no server, skipped", 0, 0, 0, 0});
    }
    std::cout << "| measurement                            | samples |  p50 ms   |  p99 ms   |  "
                 "max ms   |"
              << std::endl;
    std::cout << "|----------------------------------------|---------|-----------|-----------|-----"
                 "------|"
              << std::endl;
    for (const Row& row : rows)
        print(row);
    return 0;
}
