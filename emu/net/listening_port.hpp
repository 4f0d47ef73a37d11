#pragma once
// The listening socket of a debugger's server (gdb's, the JTAG link's): one dotted IPv4 address
// and port, with a client served at a time by its owner.
#include <asio.hpp>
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

// host:port as bound, the port the system chose included.
inline std::string bound_address(const asio::ip::tcp::acceptor& acceptor) {
    const asio::ip::tcp::endpoint endpoint = acceptor.local_endpoint();
    return endpoint.address().to_string() + ":" + std::to_string(endpoint.port());
}

}  // namespace emu::net
