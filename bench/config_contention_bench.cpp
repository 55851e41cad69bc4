// What the configuration file's contenders cost its changes, in three scenarios, one per
// run:
//
//   config_contention_bench.exe ball [slow] [switches]
//       `slow` (32) "run_tool" requests for tools slow to become ready (each start waits
//       its 3 s) are queued, then a client switches the ball `switches` (3) times, off and
//       on in turn, each once the one before is seen in the file. Prints, for each switch,
//       the time from the request to the ball shown or hidden and to the file holding the
//       state. The real plug-in module in the host simulator.
//   config_contention_bench.exe holds [KB] [changes]
//       Another program holds a file of `KB` (750) KB open, with read and write sharing
//       (as the companion reading it) and then with read sharing only, while `changes` (20)
//       changes of one key are made one after another. Prints how many times each change
//       read and parsed the file (the "read file from" lines it logged) and how long it
//       took. The configuration store linked in.
//   config_contention_bench.exe cowriter [seconds] [hold|reopen]
//       Another program re-saves the file without pause for `seconds` (60) (it reads the
//       file, sets its own key "companion_seq" to the number of its save, empties the file
//       and writes the whole text) through a handle it keeps open (`hold`: the plug-in's
//       writes go in place) or opens for each save (`reopen`), while a client stores tool
//       lists and user info and switches the ball, one request after another. Prints the other
//       program's saves, how many of them the plug-in wrote over (the next read found another
//       number), the client's writes, those that failed (no reply) and those answered after more
//       than 100 ms, and whether the client's last writes are in the file once the other program
//       has stopped. The real plug-in module in the host simulator.
//
// Standard output is the plug-in's log; the figures go to standard error.
#include <windows.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include <nlohmann/json.hpp>

#include "bench/BenchTiming.h"
#include "bench/FrameLog.h"
#include "controller/ConfigStore.h"
#include "host_simulator/HostSimulator.h"
#include "tests/support/CaptureStdout.h"
#include "tests/support/FileHolder.h"
#include "tests/support/PluginFixture.h"
#include "tests/support/StandInPrograms.h"
#include "tests/support/TempAppData.h"
#include "tests/support/WsTestClient.h"

namespace {

using benchsupport::Clock;
using benchsupport::msSince;
using nlohmann::json;
const std::string kServer = "ws://127.0.0.1:6701/?id=";

std::string request(const std::string& type, const json& data) {
    return json{
        {"action_type", type}, {"data", data}, {"from", "kavelo_electron"}, {"to", "ps_native"}}
        .dump();
}

bool isReply(const std::string& frame) {
    return frame.rfind(R"({"action_type":"return",)", 0) == 0;
}

std::string readWhole(const std::filesystem::path& file) {
    HANDLE handle = CreateFileW(file.wstring().c_str(), GENERIC_READ,
                                FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr,
                                OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr);
    if (handle == INVALID_HANDLE_VALUE)
        return "";
    std::string text;
    char buffer[65536];
    DWORD got = 0;
    while (ReadFile(handle, buffer, sizeof buffer, &got, nullptr) && got > 0)
        text.append(buffer, got);
    CloseHandle(handle);
    return text;
}

// The file's parsed text; null when it cannot be read or parsed.
json readJson(const std::filesystem::path& file) {
    return json::parse(readWhole(file), nullptr, false);
}

std::optional<bool> storedBallState(const std::filesystem::path& file) {
    json config = readJson(file);
    if (!config.is_object() || !config.contains("float_info") ||
        !config["float_info"].contains("stat") || !config["float_info"]["stat"].is_boolean())
        return std::nullopt;
    return config["float_info"]["stat"].get<bool>();
}

bool ballVisible() {
    HWND ball = hostsim::findFloatingBall();
    return ball != nullptr && IsWindowVisible(ball);
}

// The plug-in started in the simulator and a client connected; false when either fails.
bool startWithClient(testsupport::LoadedPlugin& plugin, testsupport::WsTestClient& client) {
    if (plugin.loaded() && plugin.startup() == 0 &&
        client.connectOnceListening(kServer + "kavelo_electron"))
        return true;
    std::fprintf(stderr, "the plug-in did not start\n");
    return false;
}

std::string runTool(const std::wstring& exe) {
    json data = {{"windows_app_path", std::filesystem::path(exe).u8string()},
                 {"process", "p"},
                 {"function", "m#x"}};
    return json{{"action_type", "run_tool"},
                {"from", "kavelo_electron"},
                {"to", "tool_slow"},
                {"data", data}}
        .dump();
}

int ballScenario(const std::filesystem::path& configFile, int slow, int switches) {
    std::wstring folder = testsupport::freshTempFolder(L"config_contention_bench");
    std::vector<std::wstring> names;
    for (int i = 0; i < slow; ++i) {
        std::wstring name = L"kvbench_cslow_" + std::to_wstring(i) + L".exe";
        names.push_back(name);
        testsupport::prepareTool(
            folder, name,
            {{"pump_delay_ms", "10000"}, {"connect_delay_ms", "never"}, {"life_ms", "200000"}});
    }
    int status = 0;
    {
        testsupport::LoadedPlugin plugin;
        testsupport::WsTestClient client;
        if (!startWithClient(plugin, client))
            return 1;
        // Start-up's stored state: the ball shown and its state in the file.
        if (!plugin.sim.pumpUntil(
                [&] { return ballVisible() && storedBallState(configFile) == true; }, 10000)) {
            std::fprintf(stderr, "start-up showed no ball\n");
            return 1;
        }
        for (const std::wstring& name : names)
            client.send(runTool(folder + L"\\" + name));
        // The server handles a client's messages in turn: once this is answered, every
        // "run_tool" before it is queued.
        client.send(request("get_ps_version", nullptr));
        plugin.sim.pumpUntil(
            [&] {
                std::optional<std::string> frame = client.receive(0);
                return frame && frame->find("\"code\":1") != std::string::npos;
            },
            30000);
        std::fprintf(stderr, "%d slow starts queued; ball switches:\n", slow);
        std::fprintf(stderr, "%-8s %14s %14s\n", "switch", "shown/hidden", "stored");
        std::vector<double> switchedMs, storedMs;
        for (int i = 0; i < switches; ++i) {
            const bool on = i % 2 == 1;
            auto sent = Clock::now();
            client.send(request("update_float_stat", {{"stat", on}, {"temp_path", ""}}));
            std::optional<double> switched, stored;
            plugin.sim.pumpUntil(
                [&] {
                    if (!switched && ballVisible() == on)
                        switched = msSince(sent);
                    if (!stored && storedBallState(configFile) == on)
                        stored = msSince(sent);
                    return switched && stored;
                },
                200000);
            std::fprintf(stderr, "%-8s %11.0f ms %11.0f ms\n", on ? "on" : "off",
                         switched ? *switched : -1.0, stored ? *stored : -1.0);
            if (!switched || !stored)
                status = 1;
        }
        plugin.shutdown();
    }
    for (const std::wstring& name : names)
        testsupport::endProcessesNamed(name);
    std::error_code ignored;
    std::filesystem::remove_all(folder, ignored);
    return status;
}

size_t countOf(const std::string& text, const std::string& part) {
    size_t count = 0;
    for (size_t at = text.find(part); at != std::string::npos; at = text.find(part, at + 1))
        ++count;
    return count;
}

int holdsScenario(const std::filesystem::path& configFile, int kilobytes, int changes) {
    json config = {{"app_info", {{"app_path", "C:\\k.exe"}}}, {"tools", json::array()}};
    while (config.dump().size() < size_t(kilobytes) * 1000)
        config["tools"].push_back({{"name", "tool " + std::to_string(config["tools"].size())},
                                   {"icon", std::string(200, 'A')}});
    std::filesystem::create_directories(configFile.parent_path());
    std::fprintf(stderr, "%-18s %8s %8s %8s %10s %10s %8s\n", "hold", "changes", "reads", "per chg",
                 "p50 ms", "max ms", "failed");
    for (const wchar_t* share : {L"rw", L"r"}) {
        std::ofstream(configFile, std::ios::binary | std::ios::trunc) << config.dump();
        testsupport::FileHolder holder(configFile, share);
        if (!holder.held()) {
            std::fprintf(stderr, "not held: %s\n", holder.whyNotHeld().c_str());
            return 1;
        }
        size_t reads = 0;
        int failed = 0;
        std::vector<double> ms;
        for (int i = 0; i < changes; ++i) {
            testsupport::CaptureStdout log;
            auto start = Clock::now();
            try {
                setConfigKey("user_info", {{"n", i}});
            } catch (const std::exception&) {
                ++failed;
            }
            ms.push_back(msSince(start));
            reads += countOf(log.text(), "read file from ");
        }
        std::fprintf(stderr, "%-18s %8d %8zu %8.1f %10.1f %10.1f %8d\n",
                     std::wstring(share) == L"rw" ? "read-write share" : "read share only", changes,
                     reads, double(reads) / changes, benchsupport::rank(ms, 0.5),
                     benchsupport::rank(ms, 1.0), failed);
    }
    return 0;
}

// Another program's save: the whole file read, its own key set, then the file emptied and
// written whole through one handle that shares reading and writing, as a program's
// ordinary save does.
struct CoWriter {
    std::filesystem::path file;
    bool holds = true;
    std::atomic<bool> done{false};
    long saves = 0, lost = 0, unreadable = 0;

    HANDLE open() const {
        return CreateFileW(file.wstring().c_str(), GENERIC_WRITE,
                           FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr, OPEN_EXISTING,
                           FILE_ATTRIBUTE_NORMAL, nullptr);
    }

    void run() {
        long last = -1;
        HANDLE held = holds ? open() : INVALID_HANDLE_VALUE;
        while (!done) {
            json config = readJson(file);
            if (!config.is_object()) {
                ++unreadable;
                Sleep(1);
                continue;
            }
            if (last >= 0 && config.value("companion_seq", -1L) != last)
                ++lost;
            config["companion_seq"] = ++last;
            std::string text = config.dump();
            HANDLE handle = holds ? held : open();
            if (handle == INVALID_HANDLE_VALUE) {
                --last;
                Sleep(1);
                continue;
            }
            DWORD written = 0;
            SetFilePointer(handle, 0, nullptr, FILE_BEGIN);
            SetEndOfFile(handle);
            WriteFile(handle, text.data(), DWORD(text.size()), &written, nullptr);
            if (!holds)
                CloseHandle(handle);
            ++saves;
        }
        if (holds)
            CloseHandle(held);
    }
};

int coWriterScenario(const std::filesystem::path& configFile, int seconds, bool holds) {
    testsupport::LoadedPlugin plugin;
    testsupport::WsTestClient client;
    if (!startWithClient(plugin, client))
        return 1;
    if (!plugin.sim.pumpUntil([&] { return storedBallState(configFile) == true; }, 10000)) {
        std::fprintf(stderr, "start-up stored no ball state\n");
        return 1;
    }
    CoWriter other;
    other.file = configFile;
    other.holds = holds;
    std::thread saver([&] { other.run(); });

    // The client's requests, one at a time; the main thread pumps for the ball's ticks.
    std::atomic<bool> done{false};
    long writes = 0, failed = 0, slow = 0;
    int lastTools = -1, lastUser = -1;
    std::thread writer([&] {
        benchsupport::FrameLog replies(client, 200);
        for (int n = 0; !done; ++n) {
            std::string text;
            switch (n % 3) {
            case 0:
                text = request("set_tool_list", json::array({{{"name", "tool"}, {"n", n}}}));
                break;
            case 1:
                text = request("set_user_info", {{"n", n}});
                break;
            default:
                text = request("update_float_stat", {{"stat", n % 2 == 0}, {"temp_path", ""}});
            }
            auto sent = Clock::now();
            client.send(text);
            ++writes;
            if (n % 3 == 2) {
                Sleep(20); // the ball's change is not answered: it goes to the main thread
                continue;
            }
            auto reply = replies.take(isReply, 2000);
            if (!reply)
                ++failed;
            else {
                if (msSince(sent, reply->first) > 100)
                    ++slow;
                (n % 3 == 0 ? lastTools : lastUser) = n;
            }
        }
    });
    plugin.sim.pumpUntil([] { return false; }, seconds * 1000);
    done = true;
    writer.join();
    other.done = true;
    saver.join();
    json config = readJson(configFile);
    std::fprintf(stderr,
                 "other program (%s): %ld saves, %ld written over (%.1f per 1,000), %ld "
                 "reads found no JSON object\n",
                 holds ? "keeps the file open" : "opens it for each save", other.saves, other.lost,
                 other.saves ? 1000.0 * other.lost / other.saves : 0.0, other.unreadable);
    std::fprintf(stderr, "client: %ld writes, %ld failed (no reply), %ld answered after 100 ms\n",
                 writes, failed, slow);
    // The other program's own saves may have put back older keys of the client's: they are
    // told apart from the plug-in's own losses by the run's log, not here.
    bool kept = config.is_object() && config.contains("tools") && config.contains("user_info") &&
                config["tools"].is_array() && config["tools"][0].value("n", -1) == lastTools &&
                config["user_info"].value("n", -1) == lastUser;
    std::fprintf(stderr, "file holds the client's last acknowledged writes at the end: %s\n",
                 kept ? "yes" : "no");
    plugin.shutdown();
    return 0;
}

} // namespace

int main(int argc, char** argv) {
    std::string scenario = argc > 1 ? argv[1] : "";
    auto number = [&](int index, int fallback) {
        return argc > index ? std::atoi(argv[index]) : fallback;
    };
    testsupport::TempAppData appData;
    testsupport::setEnvironment(L"Kavelo", testsupport::standInCompanionExe());
    int status = 2;
    if (scenario == "ball")
        status = ballScenario(appData.configFile(), number(2, 32), number(3, 3));
    else if (scenario == "holds")
        status = holdsScenario(appData.configFile(), number(2, 750), number(3, 20));
    else if (scenario == "cowriter")
        status = coWriterScenario(appData.configFile(), number(2, 60),
                                  argc <= 3 || std::string(argv[3]) != "reopen");
    else
        std::fprintf(stderr, "usage: config_contention_bench.exe ball|holds|cowriter [...]\n");
    testsupport::unsetEnvironment(L"Kavelo");
    return status;
}
