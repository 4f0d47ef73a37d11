#include "gdb/gdb_server.hpp"

#include <array>
#include <asio.hpp>
#include <exception>
#include <optional>

#include "gdb/packets.hpp"
#include "gdb/remote_session.hpp"
#include "net/listening_port.hpp"

namespace emu::gdb {

using asio::ip::tcp;

struct gdb_server::connection {
    asio::io_context io;
    tcp::acceptor acceptor{io};
    std::optional<tcp::socket> client;
    std::uint64_t generation = 0;  // a handler of an earlier client's finds this changed
    bool fresh_client = false;     // attached since the serve loop last looked
    std::array<char, 4096> buffer{};
    packet_reader reader;
    bool acks = true;
    std::string last_sent;

    void accept_next() {
        net::accept_one_at_a_time(
            acceptor, [this] { return client.has_value(); }, [] {},
            [this](tcp::socket socket) { adopt(std::move(socket)); });
    }

    void adopt(tcp::socket socket) {
        client.emplace(std::move(socket));
        reader.reset();
        acks = true;
        last_sent.clear();
        fresh_client = true;
        read_next();
    }

    void read_next() {
        client->async_read_some(asio::buffer(buffer),
                                [this, g = generation](std::error_code error, std::size_t n) {
                                    if (g != generation) {
                                        return;
                                    }
                                    if (error) {
                                        drop_client();
                                        return;
                                    }
                                    reader.feed({buffer.data(), n});
                                    read_next();
                                });
    }

    void drop_client() {
        if (client) {
            std::error_code ignored;
            client->close(ignored);
            client.reset();
        }
        ++generation;
        reader.reset();
    }

    void send_raw(const std::string& bytes) {
        if (!client) {
            return;
        }
        std::error_code error;
        asio::write(*client, asio::buffer(bytes), error);
        if (error) {
            drop_client();
        }
    }

    void send(std::string_view payload) {
        last_sent = frame(payload);
        send_raw(last_sent);
    }
};

gdb_server::gdb_server() : connection_{std::make_unique<connection>()} {}

gdb_server::~gdb_server() = default;

std::variant<std::unique_ptr<gdb_server>, std::string> gdb_server::listen(const std::string& host,
                                                                          int port) {
    std::unique_ptr<gdb_server> server{new gdb_server};
    if (auto reason = net::listen_on(server->connection_->acceptor, host, port, "gdb")) {
        return std::move(*reason);
    }
    server->connection_->accept_next();
    return server;
}

std::string gdb_server::address() const {
    return net::bound_address(connection_->acceptor);
}

void gdb_server::serve(debug_target& target) {
    connection& c = *connection_;
    std::optional<remote_session> session;
    bool running = false;
    for (;;) {
        if (c.fresh_client) {
            // A new client finds the target halted, whatever it was doing.
            c.fresh_client = false;
            session.emplace(target);
            running = false;
        }
        if (running) {
            std::optional<stop_reason> stop = target.run_slice();
            c.io.poll();
            if (c.fresh_client) {
                continue;  // it finds the target halted, and asks why itself
            }
            while (!stop && !c.reader.empty()) {
                if (c.reader.next()->what == packet_reader::item::kind::interrupt) {
                    stop = stop_reason{stop_reason::kind::interrupted};
                }
            }
            if (stop) {
                if (c.client) {
                    c.send(session->stop_reply(*stop));
                }
                if (stop->what == stop_reason::kind::exited) {
                    c.drop_client();
                    return;
                }
                running = false;
            }
            continue;
        }
        if (c.reader.empty()) {
            c.io.run_one();  // a packet, a client, a client gone
            continue;
        }
        const packet_reader::item item = *c.reader.next();
        switch (item.what) {
            case packet_reader::item::kind::packet: {
                if (c.acks) {
                    c.send_raw("+");
                }
                remote_session::outcome outcome;
                try {
                    outcome = session->handle(item.payload);
                } catch (const std::exception&) {
                    // The target could not do what was asked (the CPU model refused a hook):
                    // an error for gdb, and the session goes on.
                    outcome = {{"E01"}};
                }
                for (const std::string& reply : outcome.replies) {
                    c.send(reply);
                }
                if (outcome.acks_off) {
                    c.acks = false;
                }
                switch (outcome.next) {
                    case remote_session::next_step::reply:
                        break;
                    case remote_session::next_step::resume:
                        running = true;
                        break;
                    case remote_session::next_step::detach:
                        c.drop_client();
                        running = true;
                        break;
                    case remote_session::next_step::kill:
                        target.kill();
                        c.drop_client();
                        return;
                    case remote_session::next_step::ended:
                        c.drop_client();
                        return;
                }
                break;
            }
            case packet_reader::item::kind::corrupt:
                if (c.acks) {
                    c.send_raw("-");
                }
                break;
            case packet_reader::item::kind::nak:
                if (c.acks && !c.last_sent.empty()) {
                    c.send_raw(c.last_sent);
                }
                break;
            case packet_reader::item::kind::ack:
            case packet_reader::item::kind::interrupt:  // nothing runs to interrupt
                break;
        }
    }
}

}  // namespace emu::gdb
