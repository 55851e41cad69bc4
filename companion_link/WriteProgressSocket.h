// The socket policy of the link's endpoint: the library's plain TCP socket, through which
// the transport reads and writes by way of a stream that tells the connection's account
// whenever a part of a write has gone to the socket.
//
// The library writes everything queued for a connection as one write, and reports it only
// when all of it has gone: to a client that reads slowly, that can take many seconds, or
// far longer when thousands of small frames are queued. asio carries such a write out as
// a series of partial writes (`async_write_some`) of at most 64 KiB each, so noting each
// one tells that the client reads, whatever is queued for it.
#pragma once

#include <websocketpp/transport/asio/security/none.hpp>

#include <asio/associator.hpp>
#include <asio/detail/handler_alloc_helpers.hpp>
#include <asio/detail/handler_cont_helpers.hpp>
#include <asio/detail/handler_invoke_helpers.hpp>
#include <asio/error_code.hpp>
#include <asio/ip/tcp.hpp>

#include <cstddef>
#include <memory>
#include <type_traits>
#include <utility>

#include "companion_link/QueueAccount.h"

// Completes one partial write: notes it on the account, then hands the result on to the
// write it belongs to. Everything else (where it runs, what memory it takes) is as that
// write's own handler asks.
template <class Handler> class WriteProgressHandler {
  public:
    WriteProgressHandler(Handler handler, QueueAccount& account)
        : handler_(std::move(handler)), account_(&account) {}

    void operator()(const asio::error_code& ec, std::size_t written) {
        if (written > 0)
            account_->wrote();
        handler_(ec, written);
    }

    const Handler& inner() const { return handler_; }

  private:
    // The library's legacy strand and allocation hooks, which its handlers rely on.
    friend asio::asio_handler_allocate_is_deprecated
    asio_handler_allocate(std::size_t size, WriteProgressHandler* self) {
        return asio_handler_alloc_helpers::allocate(size, self->handler_);
    }
    friend asio::asio_handler_deallocate_is_deprecated
    asio_handler_deallocate(void* pointer, std::size_t size, WriteProgressHandler* self) {
        asio_handler_alloc_helpers::deallocate(pointer, size, self->handler_);
    }
    friend bool asio_handler_is_continuation(WriteProgressHandler* self) {
        return asio_handler_cont_helpers::is_continuation(self->handler_);
    }
    template <class Function>
    friend asio::asio_handler_invoke_is_deprecated asio_handler_invoke(Function& function,
                                                                       WriteProgressHandler* self) {
        asio_handler_invoke_helpers::invoke(function, self->handler_);
    }
    template <class Function>
    friend asio::asio_handler_invoke_is_deprecated asio_handler_invoke(const Function& function,
                                                                       WriteProgressHandler* self) {
        asio_handler_invoke_helpers::invoke(function, self->handler_);
    }

    Handler handler_;
    // The connection owns it, and the write's handler keeps the connection alive.
    QueueAccount* account_;
};

namespace asio {
// The executor, allocator and cancellation slot are the wrapped handler's.
template <template <typename, typename> class Associator, typename Handler,
          typename DefaultCandidate>
struct associator<Associator, WriteProgressHandler<Handler>, DefaultCandidate>
    : Associator<Handler, DefaultCandidate> {
    static typename Associator<Handler, DefaultCandidate>::type
    get(const WriteProgressHandler<Handler>& h,
        const DefaultCandidate& c = DefaultCandidate()) noexcept {
        return Associator<Handler, DefaultCandidate>::get(h.inner(), c);
    }
};
} // namespace asio

// The stream the transport reads and writes through: the connection's socket, with each
// partial write noted.
class WriteProgressStream {
  public:
    using socket_type = asio::ip::tcp::socket;
    using executor_type = socket_type::executor_type;

    WriteProgressStream(websocketpp::transport::asio::basic_socket::connection& connection,
                        QueueAccount& account)
        : connection_(connection), account_(account) {}

    executor_type get_executor() { return socket().get_executor(); }

    template <class MutableBuffers, class ReadHandler>
    void async_read_some(const MutableBuffers& buffers, ReadHandler&& handler) {
        socket().async_read_some(buffers, std::forward<ReadHandler>(handler));
    }

    template <class ConstBuffers, class WriteHandler>
    void async_write_some(const ConstBuffers& buffers, WriteHandler&& handler) {
        socket().async_write_some(buffers, WriteProgressHandler<std::decay_t<WriteHandler>>(
                                               std::forward<WriteHandler>(handler), account_));
    }

  private:
    // Made by the policy once the connection joins the network loop.
    socket_type& socket() { return connection_.get_raw_socket(); }

    websocketpp::transport::asio::basic_socket::connection& connection_;
    QueueAccount& account_;
};

// The connection's side of the policy. It also carries the connection's queue account,
// made before anything else of the connection, its message manager included.
class WriteProgressSocketConnection : public websocketpp::transport::asio::basic_socket::connection,
                                      public AccountedConnection {
  public:
    WriteProgressSocketConnection() : stream_(*this, *account) {}

    // What the transport reads from and writes to.
    WriteProgressStream& get_socket() { return stream_; }

  private:
    WriteProgressStream stream_;
};

// The endpoint's side: the library's, making connections of the type above.
class WriteProgressSocketEndpoint : public websocketpp::transport::asio::basic_socket::endpoint {
  public:
    using socket_con_type = WriteProgressSocketConnection;
};
