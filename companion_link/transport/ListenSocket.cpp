#include "companion_link/transport/ListenSocket.h"

#include <winsock2.h>

void prepareListenSocket(WsServer& server) {
    // SO_REUSEADDR would let another program share the port; it cannot be combined with
    // SO_EXCLUSIVEADDRUSE either.
    server.set_reuse_addr(false);
    server.set_tcp_pre_bind_handler([](WsServer::transport_type::acceptor_ptr acceptor) {
        BOOL exclusive = TRUE;
        int status = setsockopt(acceptor->native_handle(), SOL_SOCKET, SO_EXCLUSIVEADDRUSE,
                                reinterpret_cast<const char*>(&exclusive), sizeof(exclusive));
        if (status != 0)
            return websocketpp::lib::error_code(WSAGetLastError(), asio::system_category());
        return websocketpp::lib::error_code();
    });
}
