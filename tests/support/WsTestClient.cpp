/*
 * Wraps a websocketpp asio client whose event loop runs on a thread of its own. Handlers on that
 * thread record open, failure, close, handshake status and received frames in Impl under its
 * mutex, then set an auto-reset event. On the caller's thread, waitFor pumps Windows messages and
 * rechecks a predicate under the same lock until it holds or time runs out. connect clears the
 * recorded state before each attempt, so results refer to the latest connection.
 */
#include "tests/support/WsTestClient.h"

#include <websocketpp/client.hpp>
#include <websocketpp/config/asio_no_tls_client.hpp>

#include <windows.h>

#include <chrono>

namespace testsupport {

using Client = websocketpp::client<websocketpp::config::asio_client>;

struct WsTestClient::Impl {
    Client client;
    std::thread thread;
    std::mutex mutex;
    HANDLE changed = nullptr; // auto-reset: set on every state change the waiters check
    websocketpp::connection_hdl hdl;
    bool opened = false;
    bool failed = false;
    bool closed = false;
    std::optional<int> closeCode;
    std::optional<int> status;
    std::deque<std::string> frames;

    void signal() { SetEvent(changed); }
};

WsTestClient::WsTestClient() : impl_(new Impl) {
    Impl& d = *impl_;
    d.changed = CreateEventW(nullptr, FALSE, FALSE, nullptr);
    d.client.clear_access_channels(websocketpp::log::alevel::all);
    d.client.clear_error_channels(websocketpp::log::elevel::all);
    d.client.init_asio();
    // Perpetual mode keeps run() from returning while no connection exists, so one thread serves
    // every connect; the destructor ends it.
    d.client.start_perpetual();
    // Handlers capture d by reference; Impl lives on the heap until after the thread is joined.
    d.client.set_open_handler([&d](websocketpp::connection_hdl h) {
        std::lock_guard<std::mutex> lock(d.mutex);
        d.opened = true;
        if (auto con = d.client.get_con_from_hdl(h))
            d.status = int(con->get_response_code());
        d.signal();
    });
    d.client.set_fail_handler([&d](websocketpp::connection_hdl h) {
        std::lock_guard<std::mutex> lock(d.mutex);
        d.failed = true;
        d.closed = true;
        if (auto con = d.client.get_con_from_hdl(h)) {
            int code = int(con->get_response_code());
            // A response code of 0 means no HTTP answer arrived, e.g. nothing listening, so status
            // stays unset; connectOnceListening retries only then.
            if (code != 0)
                d.status = code;
        }
        d.signal();
    });
    d.client.set_close_handler([&d](websocketpp::connection_hdl h) {
        std::lock_guard<std::mutex> lock(d.mutex);
        d.closed = true;
        if (auto con = d.client.get_con_from_hdl(h))
            d.closeCode = int(con->get_remote_close_code());
        d.signal();
    });
    d.client.set_message_handler([&d](websocketpp::connection_hdl, Client::message_ptr msg) {
        std::lock_guard<std::mutex> lock(d.mutex);
        d.frames.push_back(msg->get_payload());
        d.signal();
    });
    d.thread = std::thread([&d] {
        try {
            // Exceptions from the event loop are swallowed so the thread ends instead of
            // terminating the program.
            d.client.run();
        } catch (...) {
        }
    });
}

WsTestClient::~WsTestClient() {
    Impl& d = *impl_;
    close();
    d.client.stop_perpetual();
    // A connection that never finished closing must not keep the thread alive.
    if (!waitFor(500, [&d] { return d.client.stopped(); }))
        d.client.stop();
    if (d.thread.joinable())
        d.thread.join();
    CloseHandle(d.changed);
}

template <class Pred> bool WsTestClient::waitFor(int timeoutMs, Pred done) {
    Impl& d = *impl_;
    // A negative timeout becomes 0: the predicate is checked once.
    ULONGLONG deadline = GetTickCount64() + ULONGLONG(timeoutMs < 0 ? 0 : timeoutMs);
    for (;;) {
        MSG msg;
        while (PeekMessageW(&msg, nullptr, 0, 0, PM_REMOVE)) {
            TranslateMessage(&msg);
            DispatchMessageW(&msg);
        }
        {
            std::lock_guard<std::mutex> lock(d.mutex);
            if (done())
                return true;
        }
        ULONGLONG now = GetTickCount64();
        if (now >= deadline)
            return false;
        // Wakes on our own event or on any message for this thread; at most 20 ms a slice.
        DWORD slice = DWORD(std::min<ULONGLONG>(deadline - now, 20));
        // The result is ignored: the loop rechecks the predicate and deadline whatever woke it.
        MsgWaitForMultipleObjectsEx(1, &d.changed, slice, QS_ALLINPUT, MWMO_INPUTAVAILABLE);
    }
}

bool WsTestClient::connect(const std::string& uri, int timeoutMs, const std::string& origin) {
    Impl& d = *impl_;
    websocketpp::lib::error_code ec;
    Client::connection_ptr con = d.client.get_connection(uri, ec);
    if (ec || !con)
        return false;
    if (!origin.empty())
        con->replace_header("Origin", origin);
    con->set_open_handshake_timeout(long(timeoutMs));
    {
        std::lock_guard<std::mutex> lock(d.mutex);
        d.hdl = con->get_handle();
        // Clearing these keeps a flag from an earlier connection from satisfying the wait below.
        d.opened = d.failed = d.closed = false;
        d.closeCode.reset();
        d.status.reset();
        d.frames.clear();
    }
    d.client.connect(con);
    bool settled = waitFor(timeoutMs, [&d] { return d.opened || d.failed || d.closed; });
    std::lock_guard<std::mutex> lock(d.mutex);
    // On timeout the pending connection is terminated so it does not linger.
    if (!settled) {
        websocketpp::lib::error_code ignored;
        if (auto c = d.client.get_con_from_hdl(d.hdl, ignored))
            c->terminate(ignored);
        return false;
    }
    // A connection that opened but closed before this check counts as failed.
    return d.opened && !d.closed;
}

bool WsTestClient::connectOnceListening(const std::string& uri, int timeoutMs) {
    ULONGLONG deadline = GetTickCount64() + ULONGLONG(timeoutMs);
    for (int attempt = 0; attempt < 200; ++attempt) {
        ULONGLONG now = GetTickCount64();
        if (now >= deadline)
            return false;
        // Each attempt gets the time left, e.g. with 5000 ms and a failure after 30 ms the next
        // gets at most 4970 ms.
        if (connect(uri, int(deadline - now)))
            return true;
        // A handshake status means a server answered, e.g. with 403, so trying again cannot help.
        if (handshakeStatus().has_value())
            return false; // the server answered and refused
        waitFor(50, [] { return false; });
    }
    return false;
}

namespace {

void sendFrame(Client& client, std::mutex& mutex, const websocketpp::connection_hdl& current,
               const std::string& payload, websocketpp::frame::opcode::value opcode) {
    websocketpp::connection_hdl hdl;
    {
        std::lock_guard<std::mutex> lock(mutex);
        // The handle is copied under the lock; sending happens outside it, and a send error is
        // dropped.
        hdl = current;
    }
    websocketpp::lib::error_code ec;
    client.send(hdl, payload, opcode, ec);
}

} // namespace

void WsTestClient::send(const std::string& text) {
    sendFrame(impl_->client, impl_->mutex, impl_->hdl, text, websocketpp::frame::opcode::text);
}

void WsTestClient::sendBinary(const std::string& bytes) {
    sendFrame(impl_->client, impl_->mutex, impl_->hdl, bytes, websocketpp::frame::opcode::binary);
}

std::optional<std::string> WsTestClient::receive(int timeoutMs) {
    Impl& d = *impl_;
    if (!waitFor(timeoutMs, [&d] { return !d.frames.empty(); }))
        return std::nullopt;
    std::lock_guard<std::mutex> lock(d.mutex);
    // Frames are taken in arrival order.
    std::string frame = std::move(d.frames.front());
    d.frames.pop_front();
    return frame;
}

bool WsTestClient::receivesNothing(int timeoutMs) {
    Impl& d = *impl_;
    return !waitFor(timeoutMs, [&d] { return !d.frames.empty(); });
}

bool WsTestClient::waitClosed(int timeoutMs) {
    Impl& d = *impl_;
    return waitFor(timeoutMs, [&d] { return d.closed; });
}

std::optional<int> WsTestClient::closeCode() {
    std::lock_guard<std::mutex> lock(impl_->mutex);
    return impl_->closed ? impl_->closeCode : std::nullopt;
}

std::optional<int> WsTestClient::handshakeStatus() {
    std::lock_guard<std::mutex> lock(impl_->mutex);
    return impl_->status;
}

bool WsTestClient::isOpen() {
    std::lock_guard<std::mutex> lock(impl_->mutex);
    return impl_->opened && !impl_->closed;
}

size_t WsTestClient::pending() {
    std::lock_guard<std::mutex> lock(impl_->mutex);
    return impl_->frames.size();
}

void WsTestClient::close() {
    Impl& d = *impl_;
    websocketpp::connection_hdl hdl;
    {
        std::lock_guard<std::mutex> lock(d.mutex);
        // Nothing to close when the connection never opened or has already closed.
        if (!d.opened || d.closed)
            return;
        hdl = d.hdl;
    }
    websocketpp::lib::error_code ec;
    d.client.close(hdl, websocketpp::close::status::going_away, "", ec);
    // When the close cannot start or no close arrives within 2 s, the connection is terminated and
    // 500 ms more are given.
    if (ec || !waitFor(2000, [&d] { return d.closed; })) {
        if (auto con = d.client.get_con_from_hdl(hdl, ec))
            con->terminate(ec);
        waitFor(500, [&d] { return d.closed; });
    }
}

} // namespace testsupport
