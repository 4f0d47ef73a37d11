#pragma once
// The Cortex-M4's JTAG-DP (ADIv5 chapters 2 and 3; RM0090 38.6.3): its TAP with a 4-bit
// instruction register, IDCODE 0x4BA0_0477, BYPASS, and the 35-bit scans of DPACC, APACC and
// ABORT; and the DP's registers CTRL/STAT, SELECT and RDBUFF (0x0 is reserved in this DP's
// version: RAZ/WI).
//
// A DPACC or APACC scan's capture answers OK with the result of the read before, or WAIT while
// an AP access is still held; a request whose capture answered WAIT is not done, and with
// ORUNDETECT set it sets STICKYORUN. An AP access that ends in an error sets STICKYERR. While a
// sticky flag is set, or the debug domain is not powered up, AP requests are discarded (a read
// gives 0): the DP's registers still answer, and writing 1 to a sticky flag clears it.
#include <cstdint>

#include "jtag/access_port.hpp"
#include "jtag/test_access_port.hpp"

namespace emu::jtag {

class debug_port final : public test_access_port {
  public:
    static constexpr std::uint32_t idcode = 0x4BA0'0477;  // Cortex-M4 r0p1's JTAG-DP
    static constexpr unsigned instruction_bits = 4;
    static constexpr std::uint64_t abort_instruction = 0b1000;
    static constexpr std::uint64_t dpacc_instruction = 0b1010;
    static constexpr std::uint64_t apacc_instruction = 0b1011;
    static constexpr std::uint64_t idcode_instruction = 0b1110;
    static constexpr std::uint64_t bypass_instruction = 0b1111;
    static constexpr unsigned access_bits = 35;
    // The ACK of a DPACC or APACC capture, in its three lowest bits.
    static constexpr std::uint64_t ack_ok = 0b010;
    static constexpr std::uint64_t ack_wait = 0b001;

    // DP register addresses (A[3:2] << 2).
    static constexpr std::uint8_t ctrl_stat = 0x4;
    static constexpr std::uint8_t select = 0x8;
    static constexpr std::uint8_t rdbuff = 0xC;

    // The AP that APSEL 0 selects; no other is present (they read 0 and ignore writes).
    explicit debug_port(access_port& ap) : ap_{ap} {}

    // The debug domain's power-on reset: the DP's registers as at power-up.
    void power_on_reset();

    unsigned ir_length() const override { return instruction_bits; }
    std::uint64_t ir_capture() const override { return 0b0001; }
    void reset() override { instruction_ = idcode_instruction; }
    void update_ir(std::uint64_t instruction) override { instruction_ = instruction; }
    std::uint64_t instruction() const override { return instruction_; }
    unsigned dr_length() const override;
    std::uint64_t capture_dr() override;
    void update_dr(std::uint64_t value) override;

    std::uint32_t control_status() const { return ctrl_stat_; }
    // Figures: the DPACC and APACC requests done, and those that met WAIT.
    std::uint64_t requests() const { return requests_; }
    std::uint64_t waits() const { return waits_; }

  private:
    bool is_access() const {
        return instruction_ == dpacc_instruction || instruction_ == apacc_instruction;
    }
    std::uint32_t read_dp(std::uint8_t address) const;
    void write_dp(std::uint8_t address, std::uint32_t value);
    void access_ap(bool read, std::uint8_t a, std::uint32_t value);
    // An AP's response: its value to the read latch, an error to STICKYERR.
    void take(const ap_response& response, bool read);

    access_port& ap_;
    std::uint64_t instruction_ = idcode_instruction;
    std::uint32_t ctrl_stat_ = 0;
    std::uint32_t select_ = 0;
    std::uint32_t read_result_ = 0;  // what the next capture returns
    bool held_ = false;              // an AP access waits for the system
    bool held_read_ = false;
    bool answered_wait_ = false;  // the last capture's ACK
    std::uint64_t requests_ = 0;
    std::uint64_t waits_ = 0;
};

}  // namespace emu::jtag
