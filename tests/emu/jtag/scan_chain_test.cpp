// The chip's JTAG chain (RM0090 38.6) bit by bit, as an adapter sees it: the JTAG-DP's TAP
// nearest TDO, then the boundary-scan TAP; IDCODE after reset, the IR capture values, BYPASS,
// TRST, and codes without a register of their own.
#include <gtest/gtest.h>

#include "jtag/swj_port.hpp"
#include "jtag_driver.hpp"

namespace {

using namespace emu::jtag;

class no_bus final : public debug_bus {
  public:
    outcome read(std::uint32_t, unsigned, std::uint32_t& value) override {
        value = 0;
        return outcome::done;
    }
    outcome write(std::uint32_t, unsigned, std::uint32_t) override { return outcome::done; }
};

class ScanChain : public ::testing::Test {
  protected:
    ScanChain() { port.power_on_reset(); }
    no_bus bus;
    int resets = 0;
    bool nrst = false;
    swj_port port{bus, [this](bool asserted) {
                      ++resets;
                      nrst = asserted;
                  }};
    jtag_test::jtag_driver adapter{port};
};

TEST_F(ScanChain, ResetSelectsIdcodeInBothTapsTheDebugPortsFirst) {
    adapter.reset_to_idle();
    const std::uint64_t ids = adapter.dr_scan(0, 64);
    EXPECT_EQ(ids & 0xFFFF'FFFFU, debug_port::idcode);
    EXPECT_EQ(ids >> 32, boundary_scan_tap::idcode);
}

TEST_F(ScanChain, IrCaptureEndsInZeroOneInEachTap) {
    adapter.reset_to_idle();
    // 4 bits of the DP's 0001, then 5 of the boundary scan's 00001.
    EXPECT_EQ(adapter.ir_scan(0x1FF, 9), 0b00001'0001U);
}

TEST_F(ScanChain, BypassIsOneBitCapturingZeroInEachTap) {
    adapter.reset_to_idle();
    adapter.ir_scan(0x1FF, 9);
    // Two one-bit registers: the pattern comes out two bits late, behind two zeros.
    EXPECT_EQ(adapter.dr_scan(0b1011'0111, 10), 0b1011'0111U << 2);
}

TEST_F(ScanChain, TrstAndTestLogicResetBringIdcodeBack) {
    adapter.reset_to_idle();
    adapter.ir_scan(0x1FF, 9);
    port.set_resets(true, false);
    port.set_resets(false, false);
    adapter.clock(false);
    EXPECT_EQ(adapter.dr_scan(0, 32), debug_port::idcode);
    EXPECT_EQ(resets, 0);  // TRST alone leaves NRST alone
    adapter.ir_scan(0x1FF, 9);
    adapter.reset_to_idle();
    EXPECT_EQ(adapter.dr_scan(0, 32), debug_port::idcode);
}

TEST_F(ScanChain, CodesWithoutARegisterOfTheirOwnSelectBypass) {
    adapter.reset_to_idle();
    // The DP: 0b0000 (no such instruction); the boundary scan: SAMPLE/PRELOAD, not modelled.
    adapter.ir_scan(0b00010'0000, 9);
    EXPECT_EQ(adapter.dr_scan(0b1, 3), 0b100U);
}

TEST_F(ScanChain, SrstIsTheChipsResetPin) {
    port.set_resets(false, true);
    EXPECT_TRUE(nrst);
    port.set_resets(false, true);
    port.set_resets(false, false);
    EXPECT_FALSE(nrst);
    EXPECT_EQ(resets, 2);
}

}  // namespace
