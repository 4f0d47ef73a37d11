#pragma once
// One TAP of a scan chain as IEEE 1149.1 sees it: an instruction register, and the data register
// that the instruction in it selects. The chain (scan_chain) moves the controller and shifts;
// a TAP captures and updates its registers at the states the standard gives.
#include <cstdint>

namespace emu::jtag {

class test_access_port {
  public:
    virtual ~test_access_port() = default;

    virtual unsigned ir_length() const = 0;
    // What Capture-IR loads: its two lowest bits 01 (IEEE 1149.1 7.1.1 d).
    virtual std::uint64_t ir_capture() const = 0;
    // Test-Logic-Reset (or TRST): the instruction becomes IDCODE (7.2.1 c).
    virtual void reset() = 0;
    // Update-IR latches the instruction shifted in (its ir_length() lowest bits).
    virtual void update_ir(std::uint64_t instruction) = 0;
    virtual std::uint64_t instruction() const = 0;

    // The data register the instruction selects: its length (1 to 64 bits), what Capture-DR
    // loads into it, and what Update-DR does with what was shifted in.
    virtual unsigned dr_length() const = 0;
    virtual std::uint64_t capture_dr() = 0;
    virtual void update_dr(std::uint64_t value) = 0;
};

}  // namespace emu::jtag
