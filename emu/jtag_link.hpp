#pragma once
// The emulated board's JTAG pins served to a remote_bitbang client such as openocd (--jtag): the
// chip's scan chain and debug port on the board's bus, NRST on the adapter's SRST. The board runs
// at its pace against the wall clock, and the link is served between its slices, so that the
// board's time goes on while the link is idle and a client's timeouts see a board running at
// about real time. While the adapter holds SRST the chip stands in reset (its time with it), and
// the reset takes effect as the pin is released: a debugger that set a vector catch meanwhile
// finds the core halted at the reset vector. run() is the whole loop for a board of its own; a live
// run (--serve) attaches its board instead and serves the link from its own loop between slices.
#include <chrono>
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

    // The link's pins are board's from now on, its debug domain from power-on: a new board (a
    // live run's restart) replaces the one before, as a power cycle under an attached adapter.
    void attach(emu::discovery_board& board);
    // Serves the attached board's pins for up to wait (at once if a request is ready), on the
    // board's own thread between its slices. True if the adapter held the chip in reset at the
    // start or the end of it: the chip's time stands meanwhile.
    bool serve(std::chrono::microseconds wait);
    bool attached() const { return server_->attached(); }
    // Whether the adapter holds the attached board's chip in reset now.
    bool holding_reset() const;

    struct figures {
        emu::jtag::remote_bitbang_server::figures link;
        std::uint64_t tck_cycles = 0;
        std::uint64_t dap_requests = 0;
        std::uint64_t dap_waits = 0;
        double wall_seconds = 0;
    };
    const figures& counts() const { return figures_; }

    jtag_link(const jtag_link&) = delete;
    jtag_link& operator=(const jtag_link&) = delete;
    ~jtag_link();

  private:
    struct board_pins;

    explicit jtag_link(std::unique_ptr<emu::jtag::remote_bitbang_server> server);
    std::unique_ptr<emu::jtag::remote_bitbang_server> server_;
    std::unique_ptr<board_pins> pins_;
    figures figures_;
};

}  // namespace emulator
