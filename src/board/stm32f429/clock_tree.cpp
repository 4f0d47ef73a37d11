// The clock set-up in the order of RM0090 5.1.4 (entering over-drive) and 7.2 (clocks).
#include "board/stm32f429/clock_tree.hpp"

#include "board/last_chance_handler.hpp"
#include "board/stm32f429/cpu.hpp"
#include "board/stm32f429/itm_trace.hpp"
#include "board/stm32f429/registers/flash.hpp"
#include "board/stm32f429/registers/pwr.hpp"
#include "board/stm32f429/registers/rcc.hpp"

namespace stm32::clock_tree {

namespace {

namespace rcc_bits = registers::rcc_bits;
namespace pwr_bits = registers::pwr_bits;
namespace flash_bits = registers::flash_bits;

// PLL: 8 MHz / M 8 = 1 MHz at the VCO input, x N 360 = 360 MHz VCO, / P 2 = 180 MHz SYSCLK,
// / Q 7 = 51.4 MHz for the 48 MHz domain (unused). Source HSE (PLLSRC, bit 22). RM0090 7.3.2.
inline constexpr std::uint32_t pllm = 8;
inline constexpr std::uint32_t plln = 360;
inline constexpr std::uint32_t pllp_div_2 = 0b00;
inline constexpr std::uint32_t pllq = 7;
inline constexpr std::uint32_t pllsrc_hse = mmio::bit(22);
inline constexpr std::uint32_t pllcfgr =
    pllm | plln << 6 | pllp_div_2 << 16 | pllsrc_hse | pllq << 24;
static_assert(pllcfgr == 0x0740'5A08);
static_assert(hse_hz / pllm * plln / 2 == sysclk_hz);

// CFGR (RM0090 7.3.3): HPRE 0xxx = /1, PPRE1 101 = /4 (45 MHz), PPRE2 100 = /2 (90 MHz).
inline constexpr std::uint32_t hpre_div_1 = 0b0000U << 4;
inline constexpr std::uint32_t ppre1_div_4 = 0b101U << 10;
inline constexpr std::uint32_t ppre2_div_2 = 0b100U << 13;

// 5 wait states for 150..180 MHz at 2.7..3.6 V (RM0090 3.5.1, table 11).
inline constexpr std::uint32_t flash_latency_5 = 5;

// The crystal starts in a few milliseconds, the PLL and the regulator in well under one. A pass
// of the wait (a bus read, a test, a count) takes 6 cycles or more, so this many passes last at
// least 75 ms at the 16 MHz reset clock: a flag that has not come by then never will (a failed
// crystal, say).
inline constexpr std::uint32_t ready_wait_loops = 200'000;

void wait_for(const mmio::reg32& r, std::uint32_t mask, std::uint32_t expected, const char* what) {
    std::uint32_t loops = ready_wait_loops;
    while ((r & mask) != expected) {
        board::check(loops > 0, what);
        --loops;
    }
}

void wait_for_set(const mmio::reg32& r, std::uint32_t flag, const char* what) {
    wait_for(r, flag, flag, what);
}

}  // namespace

void configure() {
    registers::rcc_block& rcc = registers::rcc();
    registers::pwr_block& pwr = registers::pwr();

    rcc.cr = rcc.cr | rcc_bits::hseon;
    wait_for_set(rcc.cr, rcc_bits::hserdy, "crystal did not start");

    // The regulator's scale 1 is needed above 168 MHz; PWR is written only once it is clocked.
    rcc.apb1enr = rcc.apb1enr | rcc_bits::pwren;
    cpu::data_barrier();
    pwr.cr = (pwr.cr & ~pwr_bits::vos) | pwr_bits::vos_scale_1;

    rcc.cfgr = (rcc.cfgr & ~(rcc_bits::hpre | rcc_bits::ppre1 | rcc_bits::ppre2)) | hpre_div_1 |
               ppre1_div_4 | ppre2_div_2;
    // The reserved bits of PLLCFGR keep their reset values.
    rcc.pllcfgr = (rcc.pllcfgr & ~rcc_bits::pll_fields) | pllcfgr;
    rcc.cr = rcc.cr | rcc_bits::pllon;

    // Over-drive, needed above 168 MHz, while the PLL locks (RM0090 5.1.4).
    pwr.cr = pwr.cr | pwr_bits::oden;
    wait_for_set(pwr.csr, pwr_bits::odrdy, "over-drive not ready");
    pwr.cr = pwr.cr | pwr_bits::odswen;
    wait_for_set(pwr.csr, pwr_bits::odswrdy, "over-drive switch not ready");
    wait_for_set(rcc.cr, rcc_bits::pllrdy, "PLL did not lock");

    // The wait states before the faster clock; the new latency holds once it reads back.
    registers::flash_block& flash = registers::flash();
    flash.acr = flash_latency_5 | flash_bits::prften | flash_bits::icen | flash_bits::dcen;
    board::check((flash.acr & flash_bits::latency) == flash_latency_5, "flash latency not held");

    const std::uint32_t cycles_at_switch = itm_trace::cycles();
    rcc.cfgr = (rcc.cfgr & ~rcc_bits::sw) | rcc_bits::sw_pll;
    wait_for(rcc.cfgr, rcc_bits::sws, rcc_bits::sws_pll, "PLL not the system clock");
    itm_trace::start(cycles_at_switch);
}

std::uint32_t core_clock_hz() {
    const std::uint32_t source = registers::rcc().cfgr & rcc_bits::sws;
    if (source == rcc_bits::sws_pll) {
        return sysclk_hz;
    }
    return source == rcc_bits::sws_hse ? hse_hz : hsi_hz;
}

}  // namespace stm32::clock_tree
