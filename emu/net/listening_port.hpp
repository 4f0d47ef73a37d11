#pragma once
// The listening socket of a debugger's server (gdb's, the JTAG link's): one dotted IPv4 address
// and port, with a client served at a time by its owner.
#include <asio.hpp>
#include <functional>
#include <optional>
#include <string>

namespace emu::net {

// Opens, binds and listens on host:port; the reason, naming what (say "gdb") and the address,
// when it cannot.
inline std::optional<std::string> listen_on(asio::ip::tcp::acceptor& acceptor,
                                            const std::string& host, int port,
                                            const std::string& what) {
    std::error_code error;
    const asio::ip::address address = asio::ip::make_address_v4(host, error);
    if (error) {
        return "'" + host + "' is not a dotted IPv4 address";
    }
    const asio::ip::tcp::endpoint endpoint{address, static_cast<unsigned short>(port)};
    acceptor.open(endpoint.protocol(), error);
    if (!error) {
        // A port left in TIME_WAIT by an earlier run may be taken; one in use may not.
        acceptor.set_option(asio::ip::tcp::acceptor::reuse_address(true), error);
    }
    if (!error) {
        acceptor.bind(endpoint, error);
    }
    if (!error) {
        acceptor.listen(asio::socket_base::max_listen_connections, error);
    }
    if (error) {
        return "cannot serve " + what + " on " + host + ":" + std::to_string(port) + ": " +
               error.message();
    }
    return std::nullopt;
}

// Takes the acceptor's clients for as long as it is open, one at a time: while busy() says a
// client is served, a newcomer is closed at once (refused() is told); else adopt() takes it.
inline void accept_one_at_a_time(asio::ip::tcp::acceptor& acceptor,
                                 const std::function<bool()>& busy,
                                 const std::function<void()>& refused,
                                 const std::function<void(asio::ip::tcp::socket)>& adopt) {
    acceptor.async_accept(
        [&acceptor, busy, refused, adopt](std::error_code error, asio::ip::tcp::socket socket) {
            if (error == asio::error::operation_aborted) {
                return;  // the acceptor closed
            }
            if (!error) {
                if (busy()) {
                    refused();
                    std::error_code ignored;
                    socket.close(ignored);
                } else {
                    std::error_code ignored;
                    socket.set_option(asio::ip::tcp::no_delay(true), ignored);
                    adopt(std::move(socket));
                }
            }
            accept_one_at_a_time(acceptor, busy, refused, adopt);
        });
}

// host:port as bound, the port the system chose included.
inline std::string bound_address(const asio::ip::tcp::acceptor& acceptor) {
    const asio::ip::tcp::endpoint endpoint = acceptor.local_endpoint();
    return endpoint.address().to_string() + ":" + std::to_string(endpoint.port());
}

}  // namespace emu::net
