// Relay throughput and round-trip latency between two clients through the plug-in's
// server, side by side with a bare relay built from the same websocketpp headers (no
// parse, no log). The plug-in logs every message on standard output: send that to a
// file; the table goes to standard error.
//
//   relay_bench.exe [messages-100B] [messages-10KB] [round-trips] [trials]
//                   > relay_bench.log 2> relay_bench.table
//
// On a shared machine one trial of each relay says little: background load comes and
// goes within seconds. So the two relays take turns (a warm-up pair first, then plug-in,
// bare, plug-in, bare...), each trial measures both throughput and latency, and the table
// gives per-relay medians over the trials, the ratio of the medians and the range of the
// per-trial ratios (each plug-in trial against the bare trial right after it).
#include <websocketpp/config/asio_no_tls.hpp>
#include <websocketpp/server.hpp>

#include <pthread.h>
#include <windows.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <functional>
#include <map>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "companion_link/transport/LinkGlobals.h"
#include "companion_link/transport/WebsocketSvrManager.h"
#include "controller/HostState.h"
#include "tests/support/WsTestClient.h"

namespace {

using Clock = std::chrono::steady_clock;
constexpr int kPluginPort = 6701;
constexpr int kBarePort = 6702;
constexpr int kReceiveTimeoutMs = 10000;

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
                    if (client.second.owner_before(h) || h.owner_before(client.second))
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

struct Trial {
    bool ok = false;
    double perSecond = 0;
    double p50 = 0, p99 = 0; // ms
    double cpuMs = 0;        // server thread, whole trial
    int relayed = 0;         // messages the server relayed in the trial
};

// One relay under test: its server thread and two clients that stay connected for the
// whole run, so trials measure relaying and not handshakes.
struct Relay {
    const char* name;
    int port;
    HANDLE thread;
    testsupport::WsTestClient a, b;

    Relay(const char* relayName, int relayPort, HANDLE serverThread)
        : name(relayName), port(relayPort), thread(serverThread) {}

    bool connect() {
        std::string base = "ws://127.0.0.1:" + std::to_string(port) + "/?id=";
        return a.connectOnceListening(base + "bench_a") && b.connectOnceListening(base + "bench_b");
    }

    // Throughput: `messages` sent back to back from a to b. Latency: `rounds` round trips
    // a -> b -> a, one at a time.
    Trial run(size_t size, int messages, int rounds) {
        Trial trial;
        std::string ab = message("bench_a", "bench_b", size);
        std::string ba = message("bench_b", "bench_a", size);

        double cpuBefore = threadCpuMs(thread);
        auto start = Clock::now();
        for (int i = 0; i < messages; ++i)
            a.send(ab);
        int received = 0;
        while (received < messages && b.receive(kReceiveTimeoutMs))
            ++received;
        double seconds = std::chrono::duration<double>(Clock::now() - start).count();
        trial.relayed = received;
        trial.perSecond = received / seconds;
        if (received < messages)
            return trial;

        std::vector<double> rtt;
        rtt.reserve(size_t(rounds));
        for (int i = 0; i < rounds; ++i) {
            auto sent = Clock::now();
            a.send(ab);
            if (!b.receive(kReceiveTimeoutMs))
                return trial;
            b.send(ba);
            if (!a.receive(kReceiveTimeoutMs))
                return trial;
            rtt.push_back(std::chrono::duration<double, std::milli>(Clock::now() - sent).count());
        }
        trial.cpuMs = threadCpuMs(thread) - cpuBefore;
        trial.relayed += 2 * rounds;
        std::sort(rtt.begin(), rtt.end());
        if (!rtt.empty()) {
            // Nearest-rank percentiles.
            auto rank = [&rtt](double p) {
                size_t r = size_t(p * double(rtt.size()) + 0.999999);
                return rtt[std::min(rtt.size(), std::max<size_t>(r, 1)) - 1];
            };
            trial.p50 = rank(0.50);
            trial.p99 = rank(0.99);
        }
        trial.ok = true;
        return trial;
    }
};

double median(std::vector<double> values) {
    if (values.empty())
        return 0;
    std::sort(values.begin(), values.end());
    size_t n = values.size();
    return n % 2 ? values[n / 2] : (values[n / 2 - 1] + values[n / 2]) / 2;
}

double ratio(double x, double y) {
    return y > 0 ? x / y : 0;
}

struct Column {
    const char* heading;
    double Trial::*field;
};

// Throughput, latency, then CPU per relayed message (computed, not a field).
const Column kColumns[] = {
    {"msg/s", &Trial::perSecond}, {"p50 ms", &Trial::p50}, {"p99 ms", &Trial::p99}};

double cpuPerMessageUs(const Trial& t) {
    return t.relayed ? t.cpuMs * 1000.0 / t.relayed : 0;
}

void printRow(const char* size, const char* label, const std::vector<std::string>& cells) {
    std::fprintf(stderr, "%-6s %-8s", size, label);
    for (const std::string& cell : cells)
        std::fprintf(stderr, " %13s", cell.c_str());
    std::fprintf(stderr, "\n");
}

std::string number(double value, int decimals) {
    char text[64];
    std::snprintf(text, sizeof text, "%.*f", decimals, value);
    return text;
}

void report(const char* size, const std::vector<Trial>& plugin, const std::vector<Trial>& bare) {
    std::vector<std::string> pluginCells, bareCells, ratioCells, spreadCells;
    auto addColumn = [&](auto value, int decimals) {
        std::vector<double> p, b, perTrial;
        for (size_t i = 0; i < plugin.size() && i < bare.size(); ++i) {
            p.push_back(value(plugin[i]));
            b.push_back(value(bare[i]));
            perTrial.push_back(ratio(p.back(), b.back()));
        }
        double mp = median(p), mb = median(b);
        pluginCells.push_back(number(mp, decimals));
        bareCells.push_back(number(mb, decimals));
        ratioCells.push_back(number(ratio(mp, mb), 2));
        auto range = std::minmax_element(perTrial.begin(), perTrial.end());
        spreadCells.push_back(perTrial.empty()
                                  ? std::string("-")
                                  : number(*range.first, 2) + "-" + number(*range.second, 2));
    };
    for (const Column& column : kColumns) {
        double Trial::*field = column.field;
        addColumn([field](const Trial& t) { return t.*field; }, field == &Trial::perSecond ? 0 : 3);
    }
    addColumn(cpuPerMessageUs, 1);
    printRow(size, "plug-in", pluginCells);
    printRow(size, "bare", bareCells);
    printRow(size, "ratio", ratioCells);
    printRow(size, "spread", spreadCells);
}

int argument(int argc, char** argv, int index, int fallback) {
    int value = argc > index ? std::atoi(argv[index]) : fallback;
    return value > 0 ? value : fallback;
}

} // namespace

int main(int argc, char** argv) {
    int small = argument(argc, argv, 1, 3000);
    int large = argument(argc, argv, 2, 800);
    int rounds = argument(argc, argv, 3, 300);
    int trials = argument(argc, argv, 4, 8);

    HostState::instance();
    WebsocketSvrManager manager;
    manager.start("127.0.0.1", kPluginPort);
    BareRelay bareServer;
    Relay plugin("plug-in", kPluginPort, nullptr);
    Relay bare("bare", kBarePort, bareServer.threadHandle());
    if (!plugin.connect() || !bare.connect()) {
        std::fprintf(stderr, "cannot connect the benchmark clients\n");
        manager.stop();
        return 1;
    }
    plugin.thread = pthread_gethandle(g_wsThread.native_handle());

    std::fprintf(stderr,
                 "%d trials per relay and size, plug-in and bare alternating after a warm-up "
                 "pair; %d/%d messages (100B/10KB) and %d round trips a trial\n",
                 trials, small, large, rounds);
    std::fprintf(stderr, "medians over the trials; ratio = plug-in / bare of the medians; spread "
                         "= lowest-highest per-trial ratio\n");
    printRow("size", "relay", {"msg/s", "p50 ms", "p99 ms", "cpu us/msg"});
    auto runStart = Clock::now();
    bool allOk = true;
    for (size_t size : {size_t(100), size_t(10 * 1024)}) {
        int count = size == 100 ? small : large;
        plugin.run(size, std::max(1, count / 4), std::max(1, rounds / 4));
        bare.run(size, std::max(1, count / 4), std::max(1, rounds / 4));
        std::vector<Trial> pluginTrials, bareTrials;
        for (int t = 0; t < trials; ++t) {
            Trial p = plugin.run(size, count, rounds);
            Trial b = bare.run(size, count, rounds);
            if (!p.ok || !b.ok) {
                std::fprintf(stderr, "trial %d of %zu bytes timed out (%s)\n", t + 1, size,
                             p.ok ? "bare" : "plug-in");
                allOk = false;
                break;
            }
            pluginTrials.push_back(p);
            bareTrials.push_back(b);
        }
        report(size == 100 ? "100B" : "10KB", pluginTrials, bareTrials);
    }
    std::fprintf(stderr, "run: %.1f s\n",
                 std::chrono::duration<double>(Clock::now() - runStart).count());

    auto stopStart = Clock::now();
    manager.stop();
    std::fprintf(stderr, "stop with clients connected: %.1f ms\n",
                 std::chrono::duration<double, std::milli>(Clock::now() - stopStart).count());
    return allOk ? 0 : 1;
}
