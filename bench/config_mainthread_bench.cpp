// What the configuration file costs Photoshop's main thread and the clients, in three
// scenarios, one per run:
//
//   config_mainthread_bench.exe userinfo [rounds]
//       "get_user_info" round trips, one at a time: with an empty file that has been empty
//       for seconds, and with no file.
//   config_mainthread_bench.exe mainwait big|empty [seconds]
//       Photoshop's main thread as the simulator's console runs it, while a second client
//       switches the ball ten times a second ("update_float_stat", on and off in turn).
//       big: the companion has written a 31 MB file and a client sends "set_user_info"
//       every 50 ms (each one read and parsed whole, then refused for its length). empty:
//       an empty file, which the companion empties again (and dates back ten seconds)
//       whenever a ball change has stored its state, and a client that keeps 20
//       "get_user_info" in flight. A `ball`
//       command (the console's: the ball's window state) is typed every 100 ms or so; its
//       answer comes once the main thread has handled every message waiting before it.
//   config_mainthread_bench.exe startup icons|pretty [switches]
//       The companion has written a file holding the ball switched off: four icons of
//       500 KB (2 MB), or a tool list pretty-printed to 1.15 MB. Start-up, whether the
//       ball shows in the two seconds after it, then switches by a client: the time from
//       the request to the ball shown or hidden.
//
// Standard output is the plug-in's log; the figures go to standard error. The plug-in is
// the real module in the host simulator, as the tests load it; the companion stand-in
// gives the ball its image.
#include <windows.h>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <string>
#include <thread>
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

std::string request(const std::string& type, const std::string& dataMember = "",
                    const std::string& from = "kavelo_main") {
    return R"({"action_type":")" + type + "\"," + dataMember + (dataMember.empty() ? "" : ",") +
           R"("from":")" + from + R"(","to":"ps_native"})";
}

std::string ballRequest(bool on) {
    return request("update_float_stat",
                   std::string(R"("data":{"stat":)") + (on ? "true" : "false") + "}",
                   "kavelo_electron");
}

bool isReply(const std::string& frame) {
    return frame.rfind(R"({"action_type":"return",)", 0) == 0;
}

// Written the way a program saves a file: emptied, then written whole.
void writeFile(const std::filesystem::path& file, const std::string& text) {
    std::filesystem::create_directories(file.parent_path());
    std::ofstream(file, std::ios::binary | std::ios::trunc) << text;
}

// The file's last write time set `seconds` back: a file empty for that long.
void ageFile(const std::filesystem::path& file, int seconds) {
    HANDLE handle = CreateFileW(file.wstring().c_str(), FILE_WRITE_ATTRIBUTES,
                                FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr,
                                OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr);
    FILETIME now;
    GetSystemTimeAsFileTime(&now);
    ULARGE_INTEGER at;
    at.LowPart = now.dwLowDateTime;
    at.HighPart = now.dwHighDateTime;
    at.QuadPart -= uint64_t(seconds) * 10000000;
    FILETIME then = {at.LowPart, at.HighPart};
    SetFileTime(handle, nullptr, nullptr, &then);
    CloseHandle(handle);
}

// Tools of some 1 KB each (a name and an icon), up to `bytes` of text, the ball on.
std::string companionFile(size_t bytes, const char* floatInfo, bool pretty) {
    std::string icon(960, 'A');
    std::string out = std::string(R"({"float_info":)") + floatInfo + R"(,"tools":[)";
    const char* between = pretty ? ",\n    " : ",";
    for (size_t n = 0; out.size() + 1100 < bytes; ++n) {
        if (n > 0)
            out += between;
        out += pretty ? "{\n      \"icon\": \"" + icon + "\",\n      \"name\": \"tool " +
                            std::to_string(n) + "\"\n    }"
                      : R"({"icon":")" + icon + R"(","name":"tool )" + std::to_string(n) + "\"}";
    }
    return out + "]}";
}

std::string fourIcons(const char* floatInfo) {
    std::string out = std::string(R"({"float_info":)") + floatInfo + R"(,"icons":[)";
    for (char c : {'a', 'b', 'c', 'd'})
        out += (c == 'a' ? "\"" : ",\"") + std::string(500000, c) + "\"";
    return out + "]}";
}

// Pumps the main thread's messages until `done` or the time runs out.
bool pumpUntil(const std::function<bool()>& done, int timeoutMs) {
    auto until = Clock::now() + std::chrono::milliseconds(timeoutMs);
    while (!done()) {
        if (Clock::now() >= until)
            return false;
        MSG msg;
        while (PeekMessageW(&msg, nullptr, 0, 0, PM_REMOVE)) {
            TranslateMessage(&msg);
            DispatchMessageW(&msg);
        }
        MsgWaitForMultipleObjects(0, nullptr, FALSE, 5, QS_ALLINPUT);
    }
    return true;
}

bool ballVisible() {
    HWND ball = hostsim::findFloatingBall();
    return ball != nullptr && IsWindowVisible(ball);
}

const char* kOn = R"({"stat":true,"temp_path":""})";
const char* kOff = R"({"stat":false,"temp_path":""})";

int userInfo(const std::filesystem::path& configFile, int rounds) {
    std::fprintf(stderr, "%-22s %6s %10s %10s %10s\n", "get_user_info", "count", "p50 ms", "p99 ms",
                 "max ms");
    for (bool empty : {true, false}) {
        std::error_code ignored;
        std::filesystem::remove(configFile, ignored);
        if (empty) {
            writeFile(configFile, "");
            ageFile(configFile, 10);
        }
        testsupport::WsTestClient client;
        if (!client.connectOnceListening("ws://127.0.0.1:6701/?id=kavelo_main"))
            return 1;
        benchsupport::FrameLog replies(client);
        std::vector<double> ms;
        for (int i = 0; i < rounds; ++i) {
            auto sent = Clock::now();
            client.send(request("get_user_info"));
            auto reply = replies.take(isReply, 10000);
            if (!reply)
                break;
            ms.push_back(msSince(sent, reply->first));
        }
        benchsupport::printPercentileRow(22, empty ? "empty for seconds" : "no file", ms);
    }
    return 0;
}

int mainWait(const std::filesystem::path& configFile, bool big, int seconds) {
    if (big)
        writeFile(configFile, companionFile(31000000, kOn, false));
    else {
        writeFile(configFile, "");
        ageFile(configFile, 10);
    }
    testsupport::WsTestClient requester, switcher;
    if (!requester.connectOnceListening("ws://127.0.0.1:6701/?id=kavelo_main") ||
        !switcher.connectOnceListening("ws://127.0.0.1:6701/?id=kavelo_electron"))
        return 1;
    benchsupport::FrameLog requesterLog(requester, 200), switcherLog(switcher, 200);
    std::atomic<bool> done{false};
    std::atomic<int> requests{0}, switches{0};
    std::thread load([&] {
        if (big) {
            std::string setUserInfo = request("set_user_info", R"("data":{"name":"ann"})");
            while (!done) {
                requester.send(setUserInfo);
                ++requests;
                Sleep(50);
            }
        } else {
            // 20 in flight: one more for every reply.
            for (int i = 0; i < 20; ++i, ++requests)
                requester.send(request("get_user_info"));
            while (!done)
                if (requesterLog.take(isReply, 100)) {
                    requester.send(request("get_user_info"));
                    ++requests;
                }
        }
    });
    // An empty file stays empty: a ball change's store is taken out again.
    std::thread emptier([&] {
        while (!done && !big) {
            std::error_code error;
            if (std::filesystem::file_size(configFile, error) > 0 && !error) {
                HANDLE file =
                    CreateFileW(configFile.wstring().c_str(), GENERIC_WRITE,
                                FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr,
                                TRUNCATE_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr);
                if (file != INVALID_HANDLE_VALUE)
                    CloseHandle(file);
                ageFile(configFile, 10);
            }
            Sleep(5);
        }
    });
    std::thread ballChanges([&] {
        for (bool on = false; !done; on = !on) {
            switcher.send(ballRequest(on));
            ++switches;
            Sleep(100);
        }
    });

    // The console: every waiting message, then the typed command.
    std::vector<double> answers, ticks;
    std::atomic<bool> typed{false};
    Clock::time_point typedAt;
    std::thread typist([&] {
        while (!done) {
            Sleep(80 + std::rand() % 40);
            if (!typed) {
                typedAt = Clock::now();
                typed = true;
            }
        }
    });
    auto until = Clock::now() + std::chrono::seconds(seconds);
    size_t ballShown = 0;
    while (Clock::now() < until) {
        benchsupport::dispatchWaiting(ticks);
        if (typed) {
            ballShown += ballVisible() ? 1 : 0; // what the `ball` command prints
            answers.push_back(msSince(typedAt));
            typed = false;
        }
        MsgWaitForMultipleObjects(0, nullptr, FALSE, 5, QS_ALLINPUT);
    }
    done = true;
    typist.join();
    load.join();
    emptier.join();
    ballChanges.join();
    std::fprintf(stderr, "%s file: %d %s sent, %d ball changes sent; ball seen shown %zu of %zu\n",
                 big ? "31 MB" : "empty", requests.load(), big ? "set_user_info" : "get_user_info",
                 switches.load(), ballShown, answers.size());
    std::fprintf(stderr, "%-22s %6s %10s %10s %10s\n", "main thread", "count", "p50 ms", "p99 ms",
                 "max ms");
    benchsupport::printPercentileRow(22, "ball command answer", answers);
    benchsupport::printPercentileRow(22, "timer tick", ticks);
    return 0;
}

int startup(testsupport::LoadedPlugin& plugin, const std::filesystem::path& configFile, bool icons,
            int switchCount) {
    writeFile(configFile, icons ? fourIcons(kOff) : companionFile(1147000, kOff, true));
    size_t size = std::filesystem::file_size(configFile);
    auto begun = Clock::now();
    int status = plugin.startup();
    double startupMs = msSince(begun);
    bool shown = pumpUntil(ballVisible, 2000);
    std::fprintf(stderr, "%s file of %zu bytes, ball off: start-up %.1f ms (status %d), ball %s\n",
                 icons ? "four-icon" : "pretty-printed", size, startupMs, status,
                 shown ? "shown" : "not shown within 2 s");
    testsupport::WsTestClient switcher;
    if (!switcher.connectOnceListening("ws://127.0.0.1:6701/?id=kavelo_electron"))
        return 1;
    std::vector<double> on, off;
    int missed = 0;
    for (int i = 0; i < switchCount; ++i) {
        for (bool wanted : {true, false}) {
            auto sent = Clock::now();
            switcher.send(ballRequest(wanted));
            if (pumpUntil([&] { return ballVisible() == wanted; }, 5000))
                (wanted ? on : off).push_back(msSince(sent));
            else
                ++missed;
        }
    }
    std::fprintf(stderr, "%-22s %6s %10s %10s %10s\n", "switch to shown/hidden", "count", "p50 ms",
                 "p99 ms", "max ms");
    benchsupport::printPercentileRow(22, "shown", on);
    benchsupport::printPercentileRow(22, "hidden", off);
    std::fprintf(stderr, "switches not seen within 5 s: %d\n", missed);
    return 0;
}

} // namespace

int main(int argc, char** argv) {
    std::string scenario = argc > 1 ? argv[1] : "userinfo";
    std::string variant = argc > 2 ? argv[2] : "";
    testsupport::TempAppData appData;
    testsupport::setEnvironment(L"Kavelo", testsupport::standInCompanionExe());
    const std::filesystem::path configFile = appData.configFile();
    int status = 0;
    {
        testsupport::LoadedPlugin plugin;
        if (!plugin.loaded()) {
            std::fprintf(stderr, "the plug-in did not load\n");
            return 1;
        }
        if (scenario == "startup") {
            status =
                startup(plugin, configFile, variant != "pretty", argc > 3 ? std::atoi(argv[3]) : 5);
        } else {
            if (plugin.startup() != 0) {
                std::fprintf(stderr, "the plug-in did not start\n");
                return 1;
            }
            // The start-up ball state, stored once read, before the file is set.
            pumpUntil(
                [&] {
                    std::error_code error;
                    return ballVisible() && std::filesystem::file_size(configFile, error) > 0;
                },
                5000);
            if (scenario == "mainwait")
                status =
                    mainWait(configFile, variant != "empty", argc > 3 ? std::atoi(argv[3]) : 10);
            else
                status = userInfo(configFile, argc > 2 ? std::atoi(argv[2]) : 200);
        }
    }
    testsupport::unsetEnvironment(L"Kavelo");
    return status;
}
