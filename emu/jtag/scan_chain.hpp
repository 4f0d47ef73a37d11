#pragma once
// The JTAG pins of the chip and the TAPs in series between TDI and TDO, all moved by one TAP
// controller (IEEE 1149.1): on a rising edge of TCK the state follows TMS, Capture loads the
// registers and Shift moves each chain of registers by one bit from TDI towards TDO; on a falling
// edge Update latches what was shifted, and TDO shows the last TAP's lowest bit while shifting.
#include <cstdint>
#include <vector>

#include "jtag/tap_controller.hpp"
#include "jtag/test_access_port.hpp"

namespace emu::jtag {

class scan_chain {
  public:
    // taps in the order the bits pass them, the one at TDI first. The chain starts in
    // Test-Logic-Reset, as after power-up.
    explicit scan_chain(const std::vector<test_access_port*>& taps_from_tdi);

    // The adapter drives TCK, TMS and TDI to these levels (a change of TCK is an edge).
    void drive(bool tck, bool tms, bool tdi);
    // TDO as the adapter samples it; outside the Shift states the pin floats, read as high.
    bool tdo() const { return tdo_; }
    // nTRST asserted: every TAP in Test-Logic-Reset, held there until it is released.
    void set_trst(bool asserted);

    tap_state state() const { return state_; }
    std::uint64_t rising_edges() const { return rising_edges_; }

  private:
    struct stage {
        test_access_port* tap;
        std::uint64_t shift = 0;  // the register between Capture and Update
        unsigned length = 1;
    };
    void rising_edge(bool tms, bool tdi);
    void falling_edge();
    void enter_reset();
    void shift(bool tdi);

    std::vector<stage> stages_;
    tap_state state_ = tap_state::test_logic_reset;
    bool tck_ = false;
    bool tdo_ = true;
    bool trst_ = false;
    std::uint64_t rising_edges_ = 0;
};

}  // namespace emu::jtag
