// Starting the server again at once after a stop with hundreds or thousands of connections:
// what a message to one of the old connections' ids meets in the new server.
//
//   restart_bench.exe [counts] [sends-per-id] > build/restart_bench.log 2> restart_bench.table
//
// For each count (default 300,1000,2000), the server starts, that many peers connect under
// ids of their own and then read nothing; the server stops and is started again at once.
// Then, from this (the main) thread, `sendMsg` is called for each old id in turn (default
// 20 rounds over all of them) while a client of the new server relays one note to each old
// id; it then reads what comes back. Every message to an old id should get the -999 reply:
// none may report delivery, none may be lost. A run that does not end within 60 s counts as
// a hang and ends the program.
//
// Standard output carries the plug-in's log; the table goes to standard error: per count,
// the sendMsg calls, how many reported delivery (to an ended client) and the last of those
// after the start (ms), the relays sent, their -999 replies, replies that answered a
// message this run never sent, the relays neither answered nor delivered ("lost"), and how
// long the stop took.
#include <windows.h>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <memory>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "bench/BenchTiming.h"
#include "companion_link/transport/LinkGlobals.h"
#include "companion_link/transport/WebsocketSvrManager.h"
#include "controller/HostState.h"
#include "tests/support/LinkServerFixture.h"
#include "tests/support/RawWsPeer.h"
#include "tests/support/WsTestClient.h"

namespace {

using benchsupport::Clock;
using benchsupport::msSince;

constexpr int kHangMs = 60000;
constexpr int kQuietMs = 3000; // no more replies for this long: the rest are lost

std::vector<int> listArg(const char* text, std::vector<int> fallback) {
    if (text == nullptr)
        return fallback;
    std::vector<int> values;
    std::stringstream in(text);
    std::string item;
    while (std::getline(in, item, ','))
        values.push_back(std::atoi(item.c_str()));
    return values;
}

std::string oldId(int i) {
    return "old" + std::to_string(i);
}

size_t registeredIds() {
    std::lock_guard<std::mutex> lock(g_wsMutex);
    return g_wsConnections.size();
}

struct Row {
    int connections = 0;
    int calls = 0;
    int delivered = 0;
    double lastDeliveredMs = 0;
    int relays = 0;
    int bounced = 0;
    int foreign = 0;
    int lost = 0;
    double stopMs = 0;
};

// Ends the program when a run hangs: nothing else would.
class HangWatch {
  public:
    explicit HangWatch(int connections)
        : thread_([this, connections] {
              if (WaitForSingleObject(done_, kHangMs) == WAIT_OBJECT_0)
                  return;
              std::fprintf(stderr, "%6d  hang: not done within %d s\n", connections,
                           kHangMs / 1000);
              std::fflush(stderr);
              ExitProcess(3);
          }) {}
    ~HangWatch() {
        SetEvent(done_);
        thread_.join();
        CloseHandle(done_);
    }

  private:
    HANDLE done_ = CreateEventW(nullptr, TRUE, FALSE, nullptr);
    std::thread thread_;
};

Row runOnce(int connections, int rounds) {
    Row row;
    row.connections = connections;
    HangWatch watch(connections);
    auto manager = std::make_unique<WebsocketSvrManager>();
    manager->start("127.0.0.1", testsupport::kLinkPort);
    if (!testsupport::connectLink()) {
        std::fprintf(stderr, "server did not start\n");
        return row;
    }
    std::vector<std::unique_ptr<testsupport::RawWsPeer>> peers;
    for (int i = 0; i < connections; ++i)
        peers.push_back(std::make_unique<testsupport::RawWsPeer>("/?id=" + oldId(i)));
    // The open handler may run after the peer has read its 101.
    auto registeredBy = Clock::now();
    while (registeredIds() < size_t(connections) && msSince(registeredBy) < 20000)
        Sleep(10);

    auto stopStart = Clock::now();
    manager->stop();
    manager.reset();
    row.stopMs = msSince(stopStart);
    manager = std::make_unique<WebsocketSvrManager>();
    manager->start("127.0.0.1", testsupport::kLinkPort);
    auto started = Clock::now();

    // A client of the new server relays one note to each old id, while this (the main)
    // thread sends to them at once, as a notification would go.
    std::unique_ptr<testsupport::WsTestClient> sender;
    std::thread relays([&] {
        sender = testsupport::connectLink("?id=sender_new");
        if (!sender)
            return;
        sender->send(R"({"action_type":"note","from":"sender_new","to":"sender_new"})");
        sender->receive(5000); // registered
        for (int i = 0; i < connections; ++i) {
            sender->send(R"({"action_type":"note","from":"sender_new","seq":)" + std::to_string(i) +
                         R"(,"to":")" + oldId(i) + R"("})");
            ++row.relays;
        }
    });
    for (int round = 0; round < rounds; ++round) {
        for (int i = 0; i < connections; ++i) {
            std::string text =
                R"({"action_type":"note","from":"nobody","to":")" + oldId(i) + R"("})";
            ++row.calls;
            if (WebsocketSvrManager::sendMsg(oldId(i), text)) {
                ++row.delivered;
                row.lastDeliveredMs = msSince(started);
            }
        }
    }
    relays.join();
    if (sender) {
        while (auto reply = sender->receive(kQuietMs)) {
            if (reply->find("-999") != std::string::npos &&
                reply->find("\"seq\":") != std::string::npos)
                ++row.bounced;
            else
                ++row.foreign;
        }
        row.lost = row.relays - row.bounced;
    }
    sender.reset();
    peers.clear();
    manager->stop();
    manager.reset();
    return row;
}

} // namespace

int main(int argc, char** argv) {
    std::vector<int> counts = listArg(argc > 1 ? argv[1] : nullptr, {300, 1000, 2000});
    const int rounds = argc > 2 ? std::atoi(argv[2]) : 20;
    HostState::instance();
    std::fprintf(stderr, "%6s %8s %9s %9s %7s %8s %8s %5s %8s\n", "conns", "sendMsg", "delivered",
                 "last ms", "relays", "-999", "foreign", "lost", "stop ms");
    for (int connections : counts) {
        Row r = runOnce(connections, rounds);
        std::fprintf(stderr, "%6d %8d %9d %9.0f %7d %8d %8d %5d %8.0f\n", r.connections, r.calls,
                     r.delivered, r.lastDeliveredMs, r.relays, r.bounced, r.foreign, r.lost,
                     r.stopMs);
        std::fflush(stderr);
    }
    return 0;
}
