// Relay throughput and round-trip latency between two clients through the plug-in's
// server, side by side with a bare relay built from the same websocketpp headers (no
// parse, no log). The plug-in logs every message on standard output: send that to a
// file; the table goes to standard error.
//
//   relay_bench.exe [messages-100B] [messages-10KB] [round-trips] > relay_bench.log
#include <websocketpp/config/asio_no_tls.hpp>
#include <websocketpp/server.hpp>

#include <pthread.h>
#include <windows.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <functional>
#include <map>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "companion_link/LinkGlobals.h"
#include "companion_link/WebsocketSvrManager.h"
#include "controller/HostState.h"
#include "tests/support/WsTestClient.h"

namespace {

using Clock = std::chrono::steady_clock;
constexpr int kPluginPort = 6701;
constexpr int kBarePort = 6702;

// The same endpoint type, relaying each frame to the other registered client as is.
class BareRelay {
  public:
    BareRelay() {
        server_.clear_access_channels(websocketpp::log::alevel::all);
        server_.clear_error_channels(websocketpp::log::elevel::all);
        server_.init_asio();
        server_.set_open_handler([this](websocketpp::connection_hdl h) {
            std::string resource = server_.get_con_from_hdl(h)->get_resource();
            std::lock_guard<std::mutex> lock(mutex_);
            clients_[resource.substr(resource.find('=') + 1)] = h;
        });
        server_.set_message_handler([this](websocketpp::connection_hdl h, WsServer::message_ptr m) {
            websocketpp::connection_hdl to;
            {
                std::lock_guard<std::mutex> lock(mutex_);
                for (auto& client : clients_)
                    if (!client.second.owner_before(h) && !h.owner_before(client.second))
                        continue;
                    else
                        to = client.second;
            }
            websocketpp::lib::error_code ec;
            server_.send(to, m->get_payload(), websocketpp::frame::opcode::text, ec);
        });
        server_.listen(asio::ip::tcp::v4(), kBarePort);
        server_.start_accept();
        thread_ = std::thread([this] { server_.run(); });
    }
    ~BareRelay() {
        server_.stop();
        thread_.join();
    }
    HANDLE threadHandle() { return pthread_gethandle(thread_.native_handle()); }

  private:
    WsServer server_;
    std::thread thread_;
    std::mutex mutex_;
    std::map<std::string, websocketpp::connection_hdl> clients_;
};

double threadCpuMs(HANDLE thread) {
    FILETIME created, exited, kernel, user;
    if (!GetThreadTimes(thread, &created, &exited, &kernel, &user))
        return 0;
    auto ms = [](FILETIME t) {
        return double((uint64_t(t.dwHighDateTime) << 32) | t.dwLowDateTime) / 10000.0;
    };
    return ms(kernel) + ms(user);
}

std::string message(const std::string& from, const std::string& to, size_t size) {
    std::string head =
        R"({"action_type":"note","from":")" + from + R"(","to":")" + to + R"(","data":")";
    std::string text = head + std::string(size > head.size() + 2 ? size - head.size() - 2 : 0, 'x');
    return text + "\"}";
}

struct Result {
    double perSecond = 0;
    double p50 = 0, p99 = 0; // ms
    double cpuPerMessageUs = 0;
};

Result measure(int port, HANDLE serverThread, size_t size, int messages, int rounds) {
    Result result;
    testsupport::WsTestClient a, b;
    std::string base = "ws://127.0.0.1:" + std::to_string(port) + "/?id=";
    if (!a.connect(base + "bench_a") || !b.connect(base + "bench_b")) {
        std::fprintf(stderr, "cannot connect to port %d\n", port);
        return result;
    }
    std::string ab = message("bench_a", "bench_b", size);
    std::string ba = message("bench_b", "bench_a", size);
    // Warm-up.
    for (int i = 0; i < 50; ++i) {
        a.send(ab);
        b.receive(5000);
    }

    double cpuBefore = threadCpuMs(serverThread);
    auto start = Clock::now();
    for (int i = 0; i < messages; ++i)
        a.send(ab);
    int received = 0;
    while (received < messages && b.receive(10000))
        ++received;
    double seconds = std::chrono::duration<double>(Clock::now() - start).count();
    double cpuMs = threadCpuMs(serverThread) - cpuBefore;
    result.perSecond = received / seconds;
    result.cpuPerMessageUs = received ? cpuMs * 1000.0 / received : 0;

    std::vector<double> rtt;
    rtt.reserve(size_t(rounds));
    for (int i = 0; i < rounds; ++i) {
        auto sent = Clock::now();
        a.send(ab);
        if (!b.receive(5000))
            break;
        b.send(ba);
        if (!a.receive(5000))
            break;
        rtt.push_back(std::chrono::duration<double, std::milli>(Clock::now() - sent).count());
    }
    std::sort(rtt.begin(), rtt.end());
    if (!rtt.empty()) {
        result.p50 = rtt[rtt.size() / 2];
        result.p99 = rtt[std::min(rtt.size() - 1, rtt.size() * 99 / 100)];
    }
    return result;
}

} // namespace

int main(int argc, char** argv) {
    int small = argc > 1 ? std::atoi(argv[1]) : 20000;
    int large = argc > 2 ? std::atoi(argv[2]) : 5000;
    int rounds = argc > 3 ? std::atoi(argv[3]) : 2000;

    HostState::instance();
    WebsocketSvrManager manager;
    manager.start("127.0.0.1", kPluginPort);
    BareRelay bare;
    Sleep(300);
    HANDLE pluginThread = pthread_gethandle(g_wsThread.native_handle());

    std::fprintf(stderr, "%-6s %-8s %12s %9s %9s %14s\n", "size", "relay", "msg/s", "p50 ms",
                 "p99 ms", "cpu us/msg");
    for (size_t size : {size_t(100), size_t(10 * 1024)}) {
        int count = size == 100 ? small : large;
        Result plugin = measure(kPluginPort, pluginThread, size, count, rounds);
        Result plain = measure(kBarePort, bare.threadHandle(), size, count, rounds);
        const char* label = size == 100 ? "100B" : "10KB";
        std::fprintf(stderr, "%-6s %-8s %12.0f %9.3f %9.3f %14.1f\n", label, "plug-in",
                     plugin.perSecond, plugin.p50, plugin.p99, plugin.cpuPerMessageUs);
        std::fprintf(stderr, "%-6s %-8s %12.0f %9.3f %9.3f %14.1f\n", label, "bare",
                     plain.perSecond, plain.p50, plain.p99, plain.cpuPerMessageUs);
        std::fprintf(
            stderr, "%-6s %-8s %12.2f %9.2f %9.2f %14.2f\n", label, "ratio",
            plain.perSecond > 0 ? plugin.perSecond / plain.perSecond : 0,
            plain.p50 > 0 ? plugin.p50 / plain.p50 : 0, plain.p99 > 0 ? plugin.p99 / plain.p99 : 0,
            plain.cpuPerMessageUs > 0 ? plugin.cpuPerMessageUs / plain.cpuPerMessageUs : 0);
    }
    auto stopStart = Clock::now();
    manager.stop();
    std::fprintf(stderr, "stop with no clients: %.1f ms\n",
                 std::chrono::duration<double, std::milli>(Clock::now() - stopStart).count());
    return 0;
}
