#pragma once
// The clock tree's operating limits: the data sheet guarantees nothing outside them, so a
// setting outside one is a complaint. From RM0090 6.3.2 (PLLCFGR: VCO input 1..2 MHz, PLLN 50..432
// with a VCO output of 100..432 MHz, at most 180 MHz after PLLP, PLLQ 2..15), 6.3.3 (CFGR: at most
// 45 MHz on APB1, 90 MHz on APB2), 6.3.24 (PLLSAICFGR: the same VCO ranges, PLLSAIQ 2..15,
// PLLSAIR 2..7) and the STM32F429 data sheet's operating conditions (HCLK at most 120 MHz in
// regulator scale 3, 144 in scale 2, 168 in scale 1, and 168 or 180 MHz with the over-drive
// in scales 2 and 1). A PLL's ranges count while it is on; the bus clocks at all times.
#include "chip/complaints.hpp"
#include "chip/pwr.hpp"
#include "chip/rcc.hpp"

namespace emu {

class clock_limits {
  public:
    clock_limits(const rcc& clocks, const pwr& power, complaints& notes)
        : clocks_{clocks}, power_{power}, complaints_{notes} {}

    // After any change of the clocks or of the regulator.
    void check();

  private:
    void check_pll(const char* name, const rcc::pll_setting& pll, const char* divider_name,
                   std::uint32_t least_divider);

    const rcc& clocks_;
    const pwr& power_;
    complaints& complaints_;
};

}  // namespace emu
