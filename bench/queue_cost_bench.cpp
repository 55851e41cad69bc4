// What one queued outgoing message holds in memory besides its payload, on this build:
// messages are queued through sendMsg for a client that never reads, and the process's
// growth is divided by their number. The figure is the per-message overhead that the
// link's queue limits count (kQueuedMessageOverhead); the table also shows what the
// connection's account counted, which should match the growth.
//
//   queue_cost_bench.exe [messages] > queue_cost_bench.log 2> queue_cost_bench.table
#include <windows.h>
#include <psapi.h>

#include <cstdio>
#include <cstdlib>
#include <string>

#include "companion_link/accounts/QueueAccount.h"
#include "companion_link/transport/WebsocketSvrManager.h"
#include "controller/HostState.h"
#include "tests/support/RawWsPeer.h"
#include "tests/support/WsTestClient.h"

namespace {

size_t committedBytes() {
    PROCESS_MEMORY_COUNTERS counters{};
    GetProcessMemoryInfo(GetCurrentProcess(), &counters, sizeof(counters));
    return counters.PagefileUsage;
}

std::string note(size_t size) {
    std::string head = R"({"action_type":"note","from":"bench","to":"slow","data":")";
    return head + std::string(size > head.size() + 2 ? size - head.size() - 2 : 0, 'x') + "\"}";
}

} // namespace

int main(int argc, char** argv) {
    int messages = argc > 1 ? std::atoi(argv[1]) : 200000;
    setQueueLimits({size_t(4) << 30, size_t(4) << 30}); // out of the way
    HostState::instance();
    WebsocketSvrManager manager;
    manager.start("127.0.0.1", 6701);
    testsupport::WsTestClient probe;
    if (!probe.connectOnceListening("ws://127.0.0.1:6701/?id=probe"))
        return 1;

    std::fprintf(stderr, "%8s %10s %14s %14s %14s\n", "payload", "messages", "grown B/msg",
                 "counted B/msg", "overhead B/msg");
    for (size_t size : {size_t(45), size_t(200), size_t(1000)}) {
        testsupport::RawWsPeer slow("/?id=slow");
        if (!slow.opened())
            return 1;
        // The peer's open is registered once a note to the probe, sent after it, is back.
        probe.send(R"({"action_type":"note","from":"probe","to":"probe"})");
        probe.receive(5000);
        const std::string text = note(size);
        // Fill the socket's own buffers first, so what is measured is the queue.
        for (int i = 0; i < 2000; ++i)
            WebsocketSvrManager::sendMsg("slow", text);
        Sleep(200);
        size_t before = committedBytes();
        size_t countedBefore = QueueAccount::totalHeld();
        for (int i = 0; i < messages; ++i)
            WebsocketSvrManager::sendMsg("slow", text);
        double grown = double(committedBytes() - before) / messages;
        double counted = double(QueueAccount::totalHeld() - countedBefore) / messages;
        // The payload's own allocation: the string's capacity and its terminating NUL.
        double overhead = grown - double(text.size() + 1);
        std::fprintf(stderr, "%8zu %10d %14.1f %14.1f %14.1f\n", text.size(), messages, grown,
                     counted, overhead);
    }
    manager.stop();
    return 0;
}
