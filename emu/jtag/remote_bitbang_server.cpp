/*
 * Runs one TCP client's byte stream through the protocol decoder, in asio handlers that run only
 * while serve_for drives the io_context. Data goes round a loop: read_next fills buffer, take
 * feeds it to the protocol and gathers the replies, write_next sends them, and a completed read or
 * write starts the next. At most one of each is in flight for the client. drop_client ends the
 * loop from whichever side fails first and leaves the state ready for the next client.
 */
#include "jtag/remote_bitbang_server.hpp"

#include <array>
#include <asio.hpp>
#include <optional>

#include "net/listening_port.hpp"

namespace emu::jtag {

using asio::ip::tcp;

namespace {

// Replies held for a client that does not read them; past this its requests wait unread.
constexpr std::size_t reply_backlog = std::size_t{64} * 1024;

}  // namespace

struct remote_bitbang_server::connection {
    jtag_pins* pins = nullptr;  // while serve_for runs
    std::optional<remote_bitbang> protocol;
    asio::io_context io;
    tcp::acceptor acceptor{io};
    std::optional<tcp::socket> client;
    std::uint64_t generation = 0;  // a handler of an earlier client's finds this changed
    std::array<char, std::size_t{16} * 1024> buffer{};
    std::string replies;  // waiting to be written
    std::string writing;  // being written
    bool reading = false;
    figures counts;

    void accept_next() {
        net::accept_one_at_a_time(
            acceptor, [this] { return client.has_value(); }, [this] { ++counts.refused; },
            [this](tcp::socket socket) { adopt(std::move(socket)); });
    }

    void adopt(tcp::socket socket) {
        client.emplace(std::move(socket));
        ++counts.clients;
        protocol.emplace(*pins);
        replies.clear();
        writing.clear();
        read_next();
    }

    // Does nothing while a read is in flight or the replies are at their limit. The limit is
    // checked before a read, and a read of 16384 bytes can add as many replies, so the queue may
    // grow to 65535 + 16384 = 81919 bytes.
    void read_next() {
        if (!client || reading || replies.size() >= reply_backlog) {
            return;
        }
        reading = true;
        client->async_read_some(asio::buffer(buffer),
                                [this, g = generation](std::error_code error, std::size_t n) {
                                    // Closing the socket completes its pending operations with an
                                    // error, perhaps after another client was adopted; such a late
                                    // handler must not touch that client's flags or drop it.
                                    if (g != generation) {
                                        return;
                                    }
                                    reading = false;
                                    if (error) {
                                        drop_client();
                                        return;
                                    }
                                    take(n);
                                });
    }

    void take(std::size_t n) {
        counts.bytes += n;
        const std::uint64_t unknown_before = protocol->unknown_bytes();
        const bool goes_on = protocol->feed({buffer.data(), n}, replies);
        // The protocol's count runs over a whole session, so only the growth is added: 3 before
        // and 5 after add 2.
        counts.unknown += protocol->unknown_bytes() - unknown_before;
        write_next();
        if (!goes_on) {
            drop_client();  // 'Q': replies before it are best-effort
            return;
        }
        read_next();
    }

    void write_next() {
        if (!client || !writing.empty() || replies.empty()) {
            return;
        }
        // The bytes being sent must stay in place until the write completes, while take may append
        // to replies and reallocate it; hence two strings. The swap also empties replies, which
        // lets reading go on.
        writing.swap(replies);
        asio::async_write(*client, asio::buffer(writing),
                          [this, g = generation](std::error_code error, std::size_t) {
                              if (g != generation) {
                                  return;
                              }
                              writing.clear();
                              if (error) {
                                  drop_client();
                                  return;
                              }
                              write_next();
                              // If the full queue stopped the reading, no read is pending to start
                              // it again; this does.
                              read_next();
                          });
    }

    void drop_client() {
        if (client) {
            std::error_code ignored;
            client->shutdown(tcp::socket::shutdown_both, ignored);
            client->close(ignored);
            client.reset();
            // The adapter's drivers are gone: the lines' pull-ups release the resets.
            pins->set_resets(false, false);
        }
        ++generation;
        // The dropped client's read handler returns before it clears this, and the next client
        // could then never read.
        reading = false;
        replies.clear();
        writing.clear();
    }
};

remote_bitbang_server::remote_bitbang_server() : connection_{std::make_unique<connection>()} {}

remote_bitbang_server::~remote_bitbang_server() = default;

std::variant<std::unique_ptr<remote_bitbang_server>, std::string> remote_bitbang_server::listen(
    const std::string& host, int port) {
    std::unique_ptr<remote_bitbang_server> server{new remote_bitbang_server};
    if (auto reason = net::listen_on(server->connection_->acceptor, host, port, "JTAG")) {
        return std::move(*reason);
    }
    server->connection_->accept_next();
    return server;
}

std::string remote_bitbang_server::address() const {
    return net::bound_address(connection_->acceptor);
}

void remote_bitbang_server::serve_for(jtag_pins& pins, std::chrono::microseconds wait) {
    connection_->pins = &pins;
    asio::io_context& io = connection_->io;
    // A stopped io_context runs no handlers until it is restarted.
    if (io.stopped()) {
        io.restart();
    }
    // Sleeps only if nothing was ready; the second poll then takes whatever else came in with the
    // handler that ended the wait.
    if (io.poll() == 0 && wait.count() > 0) {
        io.run_one_for(wait);
        io.poll();
    }
}

bool remote_bitbang_server::attached() const {
    return connection_->client.has_value();
}

const remote_bitbang_server::figures& remote_bitbang_server::counts() const {
    return connection_->counts;
}

}  // namespace emu::jtag
