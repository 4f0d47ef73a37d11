#pragma once
// An adapter for the tests: drives a chain's pins one TCK cycle at a time, TDO sampled with TCK
// low before each rising edge, as a bit-banging adapter does. Scans start and end in
// Run-Test/Idle.
#include <cstdint>
#include <vector>

#include "jtag/remote_bitbang.hpp"

namespace jtag_test {

class jtag_driver {
  public:
    explicit jtag_driver(emu::jtag::jtag_pins& pins) : pins_{pins} {}

    // One TCK cycle; TDO as it was before the rising edge.
    bool clock(bool tms, bool tdi = false) {
        pins_.drive(false, tms, tdi);
        const bool tdo = pins_.tdo();
        pins_.drive(true, tms, tdi);
        pins_.drive(false, tms, tdi);
        return tdo;
    }
    // Five cycles with TMS high, then one to Run-Test/Idle.
    void reset_to_idle() {
        for (int k = 0; k < 5; ++k) {
            clock(true);
        }
        clock(false);
    }
    // Shifts bits (lowest first) through the IR or DR path, returns what came out of TDO.
    std::uint64_t scan(bool ir, std::uint64_t bits, unsigned length) {
        clock(true);  // Select-DR-Scan
        if (ir) {
            clock(true);  // Select-IR-Scan
        }
        clock(false);  // Capture
        clock(false);  // Shift
        std::uint64_t out = 0;
        for (unsigned k = 0; k < length; ++k) {
            const bool last = k + 1 == length;
            const bool tdo = clock(last, ((bits >> k) & 1U) != 0);  // the last bit to Exit1
            out |= std::uint64_t{tdo ? 1U : 0U} << k;
        }
        clock(true);   // Update
        clock(false);  // Run-Test/Idle
        return out;
    }
    std::uint64_t ir_scan(std::uint64_t bits, unsigned length) { return scan(true, bits, length); }
    std::uint64_t dr_scan(std::uint64_t bits, unsigned length) { return scan(false, bits, length); }

  private:
    emu::jtag::jtag_pins& pins_;
};

}  // namespace jtag_test
