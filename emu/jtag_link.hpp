#pragma once
// The emulated board's JTAG pins served to a remote_bitbang client such as openocd (--jtag): the
// chip's scan chain and debug port on the board's bus, NRST on the adapter's SRST. The board runs
// at its pace against the wall clock, and the link is served between its slices, so that the
// board's time goes on while the link is idle and a client's timeouts see a board running at
// about real time. While the adapter holds SRST the chip stands in reset (its time with it), and
// the reset takes effect as the pin is released: a debugger that set a vector catch meanwhile
// finds the core halted at the reset vector.
#include <cstdint>
#include <memory>
#include <string>
#include <variant>

#include "board/discovery_board.hpp"
#include "jtag/remote_bitbang_server.hpp"
#include "live/pacer.hpp"

namespace emulator {

class jtag_link {
  public:
    // A server on the address --jtag names, or the reason it cannot be had.
    static std::variant<std::unique_ptr<jtag_link>, std::string> listen(const std::string& address);

    std::string address() const { return server_->address(); }
    // Runs the board to end (or until SIGINT or SIGTERM), at pace, serving the link.
    void run(emu::discovery_board& board, emu::instant end, live::speed pace);

    struct figures {
        emu::jtag::remote_bitbang_server::figures link;
        std::uint64_t tck_cycles = 0;
        std::uint64_t dap_requests = 0;
        std::uint64_t dap_waits = 0;
        double wall_seconds = 0;
    };
    const figures& counts() const { return figures_; }

  private:
    explicit jtag_link(std::unique_ptr<emu::jtag::remote_bitbang_server> server)
        : server_{std::move(server)} {}
    std::unique_ptr<emu::jtag::remote_bitbang_server> server_;
    figures figures_;
};

}  // namespace emulator
