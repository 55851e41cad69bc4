// The socket policy of the link's endpoint: the library's plain TCP socket, through which
// the transport reads and writes by way of a stream that keeps the connection's account:
// it tells it whenever a part of a write has gone to the socket, and reads nothing more
// while the message the connection is sending waits for room.
//
// The library writes everything queued for a connection as one write, and reports it only
// when all of it has gone: to a client that reads slowly, that can take many seconds, or
// far longer when thousands of small frames are queued. asio carries such a write out as
// a series of partial writes (`async_write_some`) of at most 64 KiB each, so noting each
// one tells that the client reads, whatever is queued for it.
//
// The library reads through `async_read_some` too, each time it has consumed what the last
// read brought: the moment to count what the message being received has grown to (what of
// its payload has arrived is its progress; the bytes read are not, since control frames
// come between its frames), and to hold the next read back while that message has no
// room.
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
#include <vector>

#include "companion_link/accounts/AccountHandOff.h"
#include "companion_link/accounts/QueueAccount.h"
#include "companion_link/accounts/ReceiveAdmission.h"

class AccountedStream;

// Completes one partial write: notes it on the stream, then hands the result on to the
// write it belongs to. Everything else (where it runs, what memory it
// takes) is as that operation's own handler asks.
template <class Handler> class ProgressHandler {
  public:
    using Note = void (AccountedStream::*)(size_t);

    ProgressHandler(Handler handler, AccountedStream& stream, Note note)
        : handler_(std::move(handler)), stream_(&stream), note_(note) {}

    void operator()(const asio::error_code& ec, std::size_t bytes) {
        if (bytes > 0)
            (stream_->*note_)(bytes);
        handler_(ec, bytes);
    }

    const Handler& inner() const { return handler_; }

  private:
    // The library's legacy strand and allocation hooks, which its handlers rely on.
    friend asio::asio_handler_allocate_is_deprecated asio_handler_allocate(std::size_t size,
                                                                           ProgressHandler* self) {
        return asio_handler_alloc_helpers::allocate(size, self->handler_);
    }
    friend asio::asio_handler_deallocate_is_deprecated
    asio_handler_deallocate(void* pointer, std::size_t size, ProgressHandler* self) {
        asio_handler_alloc_helpers::deallocate(pointer, size, self->handler_);
    }
    friend bool asio_handler_is_continuation(ProgressHandler* self) {
        return asio_handler_cont_helpers::is_continuation(self->handler_);
    }
    template <class Function>
    friend asio::asio_handler_invoke_is_deprecated asio_handler_invoke(Function& function,
                                                                       ProgressHandler* self) {
        asio_handler_invoke_helpers::invoke(function, self->handler_);
    }
    template <class Function>
    friend asio::asio_handler_invoke_is_deprecated asio_handler_invoke(const Function& function,
                                                                       ProgressHandler* self) {
        asio_handler_invoke_helpers::invoke(function, self->handler_);
    }

    Handler handler_;
    // The connection owns it, and the operation's handler keeps the connection alive.
    AccountedStream* stream_;
    Note note_;
};

namespace asio {
// The executor, allocator and cancellation slot are the wrapped handler's.
template <template <typename, typename> class Associator, typename Handler,
          typename DefaultCandidate>
struct associator<Associator, ProgressHandler<Handler>, DefaultCandidate>
    : Associator<Handler, DefaultCandidate> {
    static typename Associator<Handler, DefaultCandidate>::type
    get(const ProgressHandler<Handler>& h,
        const DefaultCandidate& c = DefaultCandidate()) noexcept {
        return Associator<Handler, DefaultCandidate>::get(h.inner(), c);
    }
};
} // namespace asio

// A read held back until the message being received has room.
class HeldRead {
  public:
    virtual ~HeldRead() = default;
    virtual void start(AccountedStream& stream) = 0;
};

// The stream the transport reads and writes through: the connection's socket, with each
// partial write noted, and reads held back while the connection waits for room.
// Used only on the server thread.
class AccountedStream {
  public:
    using socket_type = asio::ip::tcp::socket;
    using executor_type = socket_type::executor_type;

    AccountedStream(websocketpp::transport::asio::basic_socket::connection& connection,
                    QueueAccount& account)
        : connection_(connection), account_(account) {}

    executor_type get_executor() { return socket().get_executor(); }

    template <class MutableBuffers, class ReadHandler>
    void async_read_some(const MutableBuffers& buffers, ReadHandler&& handler) {
        if (mayReadMore(account_)) {
            readNow(buffers, std::forward<ReadHandler>(handler));
            return;
        }
        held_ = std::make_unique<HeldReadOf<MutableBuffers, std::decay_t<ReadHandler>>>(
            buffers, std::forward<ReadHandler>(handler));
    }

    template <class ConstBuffers, class WriteHandler>
    void async_write_some(const ConstBuffers& buffers, WriteHandler&& handler) {
        noteRelayEnds(buffers);
        socket().async_write_some(
            buffers, ProgressHandler<std::decay_t<WriteHandler>>(
                         std::forward<WriteHandler>(handler), *this, &AccountedStream::wrote));
    }

    // Starts the read held back, if any: once the connection has room, or once its socket
    // is closed, so that the library sees the connection end.
    void resumeReading() {
        if (std::unique_ptr<HeldRead> held = std::move(held_))
            held->start(*this);
    }
    // Lets go of the read held back, if any, once the library has ended the connection.
    void forgetHeldRead() { held_.reset(); }

    template <class MutableBuffers, class ReadHandler>
    void readNow(const MutableBuffers& buffers, ReadHandler&& handler) {
        socket().async_read_some(buffers, std::forward<ReadHandler>(handler));
    }

    // Some bytes of the write under way have gone to the socket.
    void wrote(size_t bytes) {
        account_.wrote(bytes);
        if (!writeEnds_.empty())
            account_.unwrittenRelays().written(writeEnds_, bytes);
    }

  private:
    template <class MutableBuffers, class ReadHandler> class HeldReadOf : public HeldRead {
      public:
        HeldReadOf(const MutableBuffers& buffers, ReadHandler handler)
            : buffers_(buffers), handler_(std::move(handler)) {}
        void start(AccountedStream& stream) override {
            stream.readNow(buffers_, std::move(handler_));
        }

      private:
        MutableBuffers buffers_;
        ReadHandler handler_;
    };

    // Where the buffers of a write about to start end, for the relays waiting to be
    // written: a relay is written once a write has taken its payload's last byte.
    template <class ConstBuffers> void noteRelayEnds(const ConstBuffers& buffers) {
        writeEnds_.clear();
        if (account_.unwrittenRelays().empty())
            return;
        size_t through = 0;
        for (auto it = asio::buffer_sequence_begin(buffers);
             it != asio::buffer_sequence_end(buffers); ++it) {
            asio::const_buffer buffer(*it);
            through += buffer.size();
            writeEnds_.push_back(
                {static_cast<const char*>(buffer.data()) + buffer.size(), through});
        }
        account_.unwrittenRelays().keepOwn(writeEnds_);
    }

    // Made by the policy once the connection joins the network loop.
    socket_type& socket() { return connection_.get_raw_socket(); }

    websocketpp::transport::asio::basic_socket::connection& connection_;
    QueueAccount& account_;
    std::unique_ptr<HeldRead> held_;
    // The write under way (one at a time): its buffers that end a relay's payload.
    std::vector<UnwrittenRelays::BufferEnd> writeEnds_;
};

// The connection's side of the policy. It also carries the connection's queue account,
// made before anything else of the connection, its message manager included.
class AccountedSocketConnection : public websocketpp::transport::asio::basic_socket::connection,
                                  public AccountedConnection {
  public:
    AccountedSocketConnection() : stream_(*this, *account) {}

    // What the transport reads from and writes to.
    AccountedStream& get_socket() { return stream_; }

    // The library shuts the socket down once it has ended the connection: a read still
    // held back would keep the connection alive for nothing.
    void async_shutdown(websocketpp::transport::asio::socket::shutdown_handler handler) {
        stream_.forgetHeldRead();
        websocketpp::transport::asio::basic_socket::connection::async_shutdown(std::move(handler));
    }

  private:
    AccountedStream stream_;
};

// The endpoint's side: the library's, making connections of the type above.
class AccountedSocketEndpoint : public websocketpp::transport::asio::basic_socket::endpoint {
  public:
    using socket_con_type = AccountedSocketConnection;
};
