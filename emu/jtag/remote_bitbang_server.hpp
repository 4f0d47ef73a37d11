#pragma once
// The remote_bitbang protocol over TCP, for one client at a time: a second is refused (its
// connection closed at once) while one is attached. The server never waits for a client: the
// caller hands it slices of wall time between its own work, and it takes whatever arrived.
// Replies wait in a bounded queue; while it is full the client's further requests stay unread,
// so a client that sends and never reads holds itself up, not the board. A client that goes away
// (or sends 'Q') releases the reset lines, as an unplugged adapter does; another may attach.
#include <chrono>
#include <cstdint>
#include <memory>
#include <string>
#include <variant>

#include "jtag/remote_bitbang.hpp"

namespace emu::jtag {

class remote_bitbang_server {
  public:
    // Listens on host (dotted IPv4) and port (0: a free one); a one-line reason if it cannot.
    static std::variant<std::unique_ptr<remote_bitbang_server>, std::string> listen(
        const std::string& host, int port);
    remote_bitbang_server(const remote_bitbang_server&) = delete;
    remote_bitbang_server& operator=(const remote_bitbang_server&) = delete;
    ~remote_bitbang_server();

    // HOST:PORT as bound.
    std::string address() const;
    // Handles what is ready, on pins; if nothing is, waits for it up to wait. Clients attach
    // and their requests are taken only in here.
    void serve_for(jtag_pins& pins, std::chrono::microseconds wait);
    bool attached() const;

    struct figures {
        std::uint64_t clients = 0;
        std::uint64_t refused = 0;
        std::uint64_t bytes = 0;  // requests taken
        std::uint64_t unknown = 0;
    };
    const figures& counts() const;

  private:
    struct connection;
    remote_bitbang_server();
    std::unique_ptr<connection> connection_;
};

}  // namespace emu::jtag
