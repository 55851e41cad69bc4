#include "companion_link/transport/WebsocketSvrManager.h"

#include <asio/post.hpp>

#include <chrono>
#include <condition_variable>
#include <string>
#include <thread>

#include "companion_link/accounts/AccountRegistry.h"
#include "companion_link/transport/ConnectionDrop.h"
#include "companion_link/routing/ConnectionHandlers.h"
#include "companion_link/transport/ListenSocket.h"
#include "companion_link/transport/LinkGlobals.h"
#include "controller/LogText.h"
#include "controller/ModulePin.h"

std::atomic<bool> g_wsStopping{false};

namespace {

using namespace std::placeholders;

// How long stopping lets open connections take their queued frames (a "ps_close" just
// sent) and close frames. Whoever has not closed by then is ended at once, all together:
// with thousands of clients the loop could not close them one by one within any time a
// quit may take.
constexpr std::chrono::milliseconds kCloseGrace{250};
constexpr std::chrono::milliseconds kRetryPause{1000};

// Ending a connection costs a round trip to the system (the wineserver under Wine) for its
// socket, and its teardown another: a few hundred take no time worth waiting for, thousands
// take a second or more. Past this many the quit does not wait for them.
constexpr size_t kEndedWhileQuittingAtMost = 256;

// Ends the connections left and lets go of the endpoint; `server` is its last owner unless
// a thread still sending holds it a moment longer.
void endConnectionsAndServer(const std::vector<websocketpp::connection_hdl>& connections,
                             std::shared_ptr<WsServer> server) {
    try {
        abortConnections(connections);
        server.reset();
    } catch (...) {
    }
}

// Takes every id out of the client table. Only once the loop has ended: no handler adds
// one any more. The entries are freed after the lock is let go.
void forgetEveryConnection() {
    ConnectionTable forgotten;
    {
        std::lock_guard<std::mutex> lock(g_wsMutex);
        forgotten.swap(g_wsConnections);
    }
}

// Between the stopping thread and the server thread: whether the network loop runs, and
// the wake-up of the pause between listen attempts.
std::mutex g_lifeMutex;
std::condition_variable g_lifeChanged;
bool g_loopActive = false;
// Set when stopping no longer lets the loop finish what it has queued: it leaves after the
// handler it runs, however many wait behind that one.
std::atomic<bool> g_leaveLoop{false};

void prepareEndpoint(WsServer& server) {
    server.set_access_channels(websocketpp::log::alevel::all);
    server.clear_access_channels(websocketpp::log::alevel::frame_payload);
    server.init_asio();
    prepareListenSocket(server);
    server.set_tcp_pre_init_handler(std::bind(&onTcpPreInit, &server, _1));
    server.set_validate_handler(std::bind(&onValidate, &server, _1));
    server.set_open_handler(std::bind(&onOpen, &server, _1));
    server.set_close_handler(std::bind(&onClose, &server, _1));
    server.set_message_handler(std::bind(&onMessage, &server, _1, _2));
    server.set_ping_handler(std::bind(&onPing, &server, _1, _2));
    resetConnectionTracking();
}

// One pass: listen unless the endpoint still listens from an earlier pass, then run the
// loop until it is stopped. False when stopping began before the loop could start.
bool listenAndRun(WebsocketSvrManager* manager, WsServer& server) {
    {
        std::lock_guard<std::mutex> lock(g_lifeMutex);
        if (!manager->running)
            return false;
        if (!server.is_listening()) {
            server.listen(uint16_t(manager->port));
            server.start_accept();
        }
        server.get_io_service().restart();
        g_loopActive = true;
        g_leaveLoop = false;
    }
    asio::io_context& loop = server.get_io_service();
    while (!g_leaveLoop && loop.run_one()) {
    }
    return true;
}

// The library's text for a system error is the system's own text for its number, which
// Wine often lacks: a port already taken reads "asio.system error" and nothing more. The
// number beside it, with its category as the library writes it, names the cause.
std::string loopFailureText(const websocketpp::exception& e) {
    const websocketpp::lib::error_code code = e.code();
    return std::string(e.what()) + " (" + code.category().name() + ":" +
           std::to_string(code.value()) + ")";
}

// Logs why the server loop ended, from inside a catch block; nothing may leave this
// thread, so a failure to log is let go.
void logLoopFailure() {
    try {
        throw;
    } catch (const websocketpp::exception& e) {
        try {
            writeLogLine(loopFailureText(e));
        } catch (...) {
        }
    } catch (...) {
        try {
            writeLogLine("other exception");
        } catch (...) {
        }
    }
}

void websocketWorker(WebsocketSvrManager* manager, WsServer* server) {
    bool prepared = false;
    while (manager->running) {
        try {
            if (!prepared) {
                prepareEndpoint(*server);
                prepared = true;
            }
            if (!listenAndRun(manager, *server))
                break;
        } catch (...) {
            logLoopFailure();
        }
        std::unique_lock<std::mutex> lock(g_lifeMutex);
        g_loopActive = false;
        g_lifeChanged.notify_all();
        g_lifeChanged.wait_for(lock, kRetryPause, [manager] { return !manager->running; });
    }
    {
        std::lock_guard<std::mutex> lock(g_lifeMutex);
        g_loopActive = false;
        g_lifeChanged.notify_all();
    }
    writeLogLine("exit work!");
}

} // namespace

WebsocketSvrManager::WebsocketSvrManager() {
    running = false;
    host.clear();
    port = 0;
    running = true;
    g_wsManager = this;
}

WebsocketSvrManager::~WebsocketSvrManager() {
    host.clear();
}

void WebsocketSvrManager::start(std::string address, int32_t portNumber) {
    host = std::move(address);
    port = portNumber;
    writeLogLine("连接 port:" + std::to_string(port));
    g_wsThread = DetachingThread(websocketWorker, this, makeServer());
}

int32_t WebsocketSvrManager::stop() {
    try {
        std::shared_ptr<WsServer> server = serverInUse();
        {
            std::unique_lock<std::mutex> lock(g_lifeMutex);
            running = false;
            // A message being read on the server thread, however large, is let go at once.
            g_wsStopping = true;
            g_lifeChanged.notify_all(); // ends a pause between listen attempts at once
            auto loopEnded = [] { return !g_loopActive; };
            if (g_loopActive && server != nullptr) {
                // On the server thread, after anything already queued there (such as a
                // "ps_close" just sent): stop listening and close every connection.
                WsServer* loopServer = server.get();
                asio::post(server->get_io_service(),
                           [loopServer] { closeAllConnections(loopServer); });
                // With no connections left the loop runs out of work and returns.
                if (!g_lifeChanged.wait_for(lock, kCloseGrace, loopEnded)) {
                    g_leaveLoop = true;
                    server->stop(); // wakes the loop if it waits for work
                }
            }
        }
        server.reset(); // the last owner is the one that ends the connections, below
        // Called on the server thread itself the loop has been told to stop, and the
        // endpoint must live on until that thread is done with it.
        if (g_wsThread.get_id() != std::this_thread::get_id()) {
            if (g_wsThread.joinable())
                g_wsThread.join();
            // The loop has ended, so nothing else touches the sockets now: every connection
            // left ends without a word. First its ids and accounts leave the shared tables,
            // so a later start finds none of them: a message to an old id gets -999, and
            // the accounts are neither counted nor dropped by the next run.
            forgetEveryConnection();
            std::vector<websocketpp::connection_hdl> left = takeEveryAccountedConnection();
            // A write still pending to a client that does not read would keep the endpoint's
            // teardown (and under Wine even the process's exit) waiting for that client.
            // Once let go of, the endpoint serves no sender.
            std::shared_ptr<WsServer> last = letGoOfServer();
            if (left.size() <= kEndedWhileQuittingAtMost) {
                // The loop's own threads end here, on this thread, not later at unload.
                endConnectionsAndServer(left, std::move(last));
            } else {
                // More than that: a thread of their own ends them while the host goes on
                // quitting. Its code is this module's, which therefore stays loaded; the
                // process's exit ends whatever that thread has not.
                pinThisModule();
                std::thread(endConnectionsAndServer, std::move(left), std::move(last)).detach();
            }
        }
    } catch (...) {
    }
    g_wsStopping = false;
    if (g_wsManager == this)
        g_wsManager = nullptr;
    writeLogLine("closed");
    return 0;
}
