#pragma once
// The STM32F42x's boundary-scan TAP (RM0090 38.6.2): a 5-bit instruction register, IDCODE
// 0x0641_9041 (38.6.1, the STM32F42x/43x's), and the one-bit BYPASS register. The boundary
// register of EXTEST and SAMPLE/PRELOAD is not modelled: those instructions, and every code
// without a register of its own here, select BYPASS, so the chain keeps its length.
#include "jtag/test_access_port.hpp"

namespace emu::jtag {

class boundary_scan_tap final : public test_access_port {
  public:
    static constexpr std::uint32_t idcode = 0x0641'9041;
    static constexpr unsigned instruction_bits = 5;
    static constexpr std::uint64_t idcode_instruction = 0b00001;
    static constexpr std::uint64_t bypass_instruction = 0b11111;

    unsigned ir_length() const override { return instruction_bits; }
    std::uint64_t ir_capture() const override { return 0b00001; }
    void reset() override { instruction_ = idcode_instruction; }
    void update_ir(std::uint64_t instruction) override { instruction_ = instruction; }
    std::uint64_t instruction() const override { return instruction_; }
    unsigned dr_length() const override { return instruction_ == idcode_instruction ? 32 : 1; }
    std::uint64_t capture_dr() override {
        // BYPASS captures 0 (IEEE 1149.1 10.1.1 b).
        return instruction_ == idcode_instruction ? idcode : 0;
    }
    void update_dr(std::uint64_t) override {}

  private:
    std::uint64_t instruction_ = idcode_instruction;
};

}  // namespace emu::jtag
