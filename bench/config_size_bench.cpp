// What a large stored configuration costs Photoshop's main thread and the server thread.
// A client stores a tool list of the given size ("set_tool_list"), or the companion writes
// it into the configuration file itself ("companion": no bound applies to what it writes),
// then a client sends a number of "update_float_stat" requests: each becomes one
// main-thread item, handed on to the launch thread, which reads, parses and writes the whole
// configuration file again. Meanwhile
// Photoshop is told it gains focus the way the simulator's console does it: the main thread handles
// the command only once it has handled every message waiting for it, so a command waits behind the
// timer's items. The benchmark prints the stored size, the "set_tool_list" outcome, the
// "get_tool_list" round trip, the longest and total time of the main thread's timer ticks
// and the focus notifications' delays (from the command to the companion's receiving
// the frame).
//
//   config_size_bench.exe [tool-list-MB] [items] [client|companion]
//       > build/config_size.log 2> build/config_size.table
//
// MB are 1,000,000 bytes of the "data" text, fractions allowed. The plug-in is the real
// module in the host simulator, as the tests load it; the companion stand-in gives the
// ball its image, so every item goes all the way to the configuration write.
#include <windows.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "bench/BenchTiming.h"
#include "bench/FrameLog.h"
#include "host_simulator/HostSimulator.h"
#include "tests/support/PluginFixture.h"
#include "tests/support/StandInPrograms.h"
#include "tests/support/TempAppData.h"
#include "tests/support/WsTestClient.h"

namespace {

using benchsupport::Clock;
using benchsupport::msSince;
constexpr int kLongWaitMs = 120000;

std::string request(const std::string& type, const std::string& dataMember = "") {
    return R"({"action_type":")" + type + "\"," + dataMember + (dataMember.empty() ? "" : ",") +
           R"("from":"kavelo_main","to":"ps_native"})";
}

// Entries like a companion's, some 150 bytes each, up to `bytes` of text; keys in the order
// the plug-in writes them, so the list comes back as it was sent.
std::string toolList(size_t bytes, size_t* entries) {
    std::string list = "[";
    *entries = 0;
    while (list.size() + 160 < bytes) {
        char entry[256];
        int n = std::snprintf(entry, sizeof entry,
                              R"(%s{"name":"tool %06zu","process":"tool%06zu.exe",)"
                              R"("version":"1.0.0","windows_app_path":)"
                              R"("C:\\Program Files\\Kavelo\\tools\\tool%06zu\\tool%06zu.exe"})",
                              *entries == 0 ? "" : ",", *entries, *entries, *entries, *entries);
        list.append(entry, size_t(n));
        ++*entries;
    }
    return list + "]";
}

bool isReply(const std::string& frame) {
    return frame.rfind(R"({"action_type":"return",)", 0) == 0;
}

struct Figures {
    double p50 = 0, max = 0, total = 0;
    size_t count = 0;
};

Figures summarise(std::vector<double> ms) {
    Figures f;
    if (ms.empty())
        return f;
    std::sort(ms.begin(), ms.end());
    f.p50 = ms[(ms.size() - 1) / 2];
    f.max = ms.back();
    for (double m : ms)
        f.total += m;
    f.count = ms.size();
    return f;
}

size_t fileSize(const std::filesystem::path& path) {
    std::error_code error;
    auto size = std::filesystem::file_size(path, error);
    return error ? 0 : size_t(size);
}

} // namespace

int main(int argc, char** argv) {
    double megabytes = argc > 1 ? std::atof(argv[1]) : 20.0;
    int items = argc > 2 ? std::atoi(argv[2]) : 30;
    bool byCompanion = argc > 3 && std::string(argv[3]) == "companion";

    testsupport::TempAppData appData;
    testsupport::setEnvironment(L"Kavelo", testsupport::standInCompanionExe());
    const std::filesystem::path configFile = appData.configFile();
    int status = 0;
    {
        testsupport::LoadedPlugin plugin;
        hostsim::Simulator& sim = plugin.sim;
        if (!plugin.loaded() || plugin.startup() != 0) {
            std::fprintf(stderr, "the plug-in did not start\n");
            return 1;
        }
        testsupport::WsTestClient companion;
        if (!companion.connectOnceListening("ws://127.0.0.1:6701/?id=kavelo_main")) {
            std::fprintf(stderr, "could not connect to the link\n");
            return 1;
        }
        // Its replies are awaited without pumping: the server thread answers the requests, and
        // the work they queue for the main thread waits for the measurement.
        benchsupport::FrameLog receiver(companion);
        // The start-up item (the stored ball state) runs at the first tick.
        sim.pumpUntil([&] { return fileSize(configFile) > 0; }, 5000);

        size_t entries = 0;
        std::string tools = toolList(size_t(megabytes * 1e6), &entries);
        bool stored = false;
        double setMs = -1;
        if (byCompanion) {
            // Saved the way a program saves a file: emptied, then written whole.
            std::ofstream(configFile, std::ios::binary | std::ios::trunc)
                << R"({"float_info":{"stat":true,"temp_path":""},"tools":)" << tools << "}";
        } else {
            auto sent = Clock::now();
            companion.send(request("set_tool_list", "\"data\":" + tools));
            // A refused request gets no reply: the next request's reply, which comes after
            // it, tells so without a fixed wait.
            companion.send(request("get_ps_version"));
            auto first = receiver.take(isReply, kLongWaitMs);
            stored =
                first && first->second.find("\"code\":1,\"msg\":\"success\"}") != std::string::npos;
            setMs = first ? msSince(sent, first->first) : -1;
            if (stored)
                receiver.take(isReply, kLongWaitMs);
        }

        // Without stored tools "get_tool_list" starts the companion, whose stand-in would
        // take the id "kavelo_main" over: "get_key" reads the file all the same.
        auto sent = Clock::now();
        companion.send(stored ? request("get_tool_list")
                              : request("get_key", R"("data":{"key":"tools"})"));
        // A file the plug-in does not read gets no reply: the version's tells so.
        companion.send(request("get_ps_version"));
        auto listed = receiver.take(isReply, kLongWaitMs);
        double getMs = listed ? msSince(sent, listed->first) : -1;
        bool listedAll = listed && listed->second.find(tools) != std::string::npos;
        bool keyAnswered = listed && listed->second.find("\"data\":{\"code\":1,\"data\":\"") ==
                                         std::string::npos; // not the version's reply
        if (keyAnswered)
            receiver.take(isReply, kLongWaitMs);

        for (int i = 0; i < items; ++i)
            companion.send(request("update_float_stat", R"("data":{"stat":true})"));
        int answered = 0;
        for (; answered < items; ++answered)
            if (!receiver.take(isReply, kLongWaitMs))
                break;

        // The first focus command is typed just after the loop starts, behind the queued
        // items; the next ones each a moment after the frame of the one before.
        benchsupport::FocusAndTicks figures = benchsupport::timeFocusAndTicks(
            sim.mainWindow(), [&] { return receiver.takeHolding("\"update_active_stat\""); },
            Clock::now() + std::chrono::milliseconds(kLongWaitMs),
            [&](const benchsupport::FocusAndTicks& soFar) {
                return int(soFar.ticks.size()) < items + 3 || soFar.focus.empty();
            });

        Figures tickFigures = summarise(figures.ticks), focusFigures = summarise(figures.focus);
        if (byCompanion)
            std::fprintf(stderr, "tool list: %zu entries, %zu bytes, written by the companion\n",
                         entries, tools.size());
        else
            std::fprintf(stderr, "tool list: %zu entries, %zu bytes; set_tool_list %s in %.1f ms\n",
                         entries, tools.size(), stored ? "stored" : "refused (no reply)", setMs);
        std::fprintf(stderr, "stored file: %zu bytes; %s %.1f ms, %s\n", fileSize(configFile),
                     stored ? "get_tool_list" : "get_key tools", getMs,
                     !keyAnswered ? "no reply"
                     : listedAll  ? "the list whole"
                                  : "without the list");
        std::fprintf(stderr, "update_float_stat: %d sent, %d answered\n", items, answered);
        std::fprintf(stderr, "%-16s %6s %10s %10s %10s\n", "", "count", "p50 ms", "max ms",
                     "total ms");
        std::fprintf(stderr, "%-16s %6zu %10.1f %10.1f %10.1f\n", "timer ticks", tickFigures.count,
                     tickFigures.p50, tickFigures.max, tickFigures.total);
        std::fprintf(stderr, "first focus delay (typed behind the items): %.1f ms\n",
                     figures.focus.empty() ? -1.0 : figures.focus.front());
        std::fprintf(stderr, "%-16s %6zu %10.1f %10.1f %10.1f\n", "focus delay", focusFigures.count,
                     focusFigures.p50, focusFigures.max, focusFigures.total);
        status = answered == items ? 0 : 1;
    }
    testsupport::unsetEnvironment(L"Kavelo");
    return status;
}
