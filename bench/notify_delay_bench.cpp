// How long Photoshop's main thread waits to send a notification while large messages are
// relayed between two other clients. The main thread's send shares the client table's
// lock with the server thread's relays, so anything that grows with a relayed message's
// size and runs under that lock shows up here.
//
//   notify_delay_bench.exe [message-MB] [relays] > NUL 2> notify_delay_bench.table
//
// Standard output carries the plug-in's log (a whole relayed message per line): send it
// away. The table goes to standard error: the time of one "update_active_stat" sendMsg
// call on the main thread, first with the link idle, then while the relays run.
#include <windows.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <thread>
#include <vector>

#include "companion_link/transport/WebsocketSvrManager.h"
#include "controller/HostState.h"
#include "tests/support/WsTestClient.h"

namespace {

using Clock = std::chrono::steady_clock;
constexpr int kNotificationsPerPhase = 400;
constexpr int kPauseBetweenNotificationsMs = 5;

const char kFocus[] =
    R"({"action_type":"update_active_stat","data":{"key":"focus","msg":"获得焦点"},)"
    R"("from":"kavelo_main","to":"ps_native"})";

std::string note(size_t size) {
    std::string head = R"({"action_type":"note","from":"big_a","to":"big_b","data":")";
    return head + std::string(size - head.size() - 2, 'x') + "\"}";
}

struct Figures {
    double p50 = 0, p99 = 0, max = 0;
    int count = 0;
};

Figures summarise(std::vector<double> ms) {
    Figures f;
    if (ms.empty())
        return f;
    std::sort(ms.begin(), ms.end());
    auto rank = [&ms](double p) {
        size_t r = size_t(p * double(ms.size()) + 0.999999);
        return ms[std::min(ms.size(), std::max<size_t>(r, 1)) - 1];
    };
    f.p50 = rank(0.50);
    f.p99 = rank(0.99);
    f.max = ms.back();
    f.count = int(ms.size());
    return f;
}

// Sends notifications to "kavelo_main" from this (the main) thread until `enough` says
// so or the count is reached, timing each sendMsg call.
template <class Stop> std::vector<double> timeNotifications(Stop enough) {
    std::vector<double> ms;
    for (int i = 0; i < kNotificationsPerPhase && !enough(); ++i) {
        auto start = Clock::now();
        WebsocketSvrManager::sendMsg("kavelo_main", kFocus);
        ms.push_back(std::chrono::duration<double, std::milli>(Clock::now() - start).count());
        Sleep(kPauseBetweenNotificationsMs);
    }
    return ms;
}

void printRow(const char* phase, const Figures& f) {
    std::fprintf(stderr, "%-14s %6d %10.3f %10.3f %10.3f\n", phase, f.count, f.p50, f.p99, f.max);
}

} // namespace

int main(int argc, char** argv) {
    size_t megabytes = argc > 1 ? size_t(std::atoi(argv[1])) : 30;
    int relays = argc > 2 ? std::atoi(argv[2]) : 20;

    HostState::instance();
    WebsocketSvrManager manager;
    manager.start("127.0.0.1", 6701);

    // The companion reads its notifications on a thread of its own, so nothing queues up.
    testsupport::WsTestClient companion, bigA, bigB;
    const std::string base = "ws://127.0.0.1:6701/?id=";
    if (!companion.connectOnceListening(base + "kavelo_main") ||
        !bigA.connectOnceListening(base + "big_a") || !bigB.connectOnceListening(base + "big_b")) {
        std::fprintf(stderr, "could not connect to the link\n");
        return 1;
    }
    std::atomic<bool> done{false};
    std::thread drain([&] {
        while (!done)
            companion.receive(50);
    });

    std::vector<double> idle = timeNotifications([] { return false; });

    std::atomic<int> relayed{0};
    std::atomic<bool> relaysDone{false};
    std::thread relay([&] {
        const std::string text = note(megabytes * 1000 * 1000);
        // One message in flight at a time: the reader keeps up, so only the lock is measured.
        for (int i = 0; i < relays; ++i) {
            bigA.send(text);
            if (!bigB.receive(30000))
                break;
            ++relayed;
        }
        relaysDone = true;
    });
    std::vector<double> busy = timeNotifications([&] { return relaysDone.load(); });
    // Keep measuring until the relays are over, beyond the phase's count if need be.
    while (!relaysDone) {
        std::vector<double> more = timeNotifications([&] { return relaysDone.load(); });
        busy.insert(busy.end(), more.begin(), more.end());
    }
    relay.join();
    done = true;
    drain.join();
    manager.stop();

    std::fprintf(stderr, "%zu MB messages relayed: %d of %d\n", megabytes, relayed.load(), relays);
    std::fprintf(stderr, "%-14s %6s %10s %10s %10s\n", "link", "sends", "p50 ms", "p99 ms",
                 "max ms");
    printRow("idle", summarise(idle));
    printRow("relaying", summarise(busy));
    return relayed == relays ? 0 : 1;
}
