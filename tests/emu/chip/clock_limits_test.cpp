// The clock tree's limits (RM0090 6.3.2, 6.3.3, 6.3.24; the STM32F429 data sheet's operating
// conditions): a PLL's VCO input 1..2 MHz and output 100..432 MHz with N 50..432 while it runs,
// at most 180 MHz after PLLP, Q and PLLSAIR at least 2; HCLK within what the regulator's scale
// and over-drive allow; APB1 at most 45 MHz, APB2 at most 90 MHz.
#include <gtest/gtest.h>

#include <algorithm>
#include <string>

#include "chip/clock_limits.hpp"
#include "chip_fixture.hpp"

namespace {

using emu::milliseconds;
using emu_test::read_register;
using emu_test::write_register;

constexpr std::uint32_t cr = 0x00;
constexpr std::uint32_t pllcfgr = 0x04;
constexpr std::uint32_t cfgr = 0x08;
constexpr std::uint32_t pllsaicfgr = 0x88;
constexpr std::uint32_t hseon = 1U << 16;
constexpr std::uint32_t pllon = 1U << 24;
constexpr std::uint32_t pllsaion = 1U << 28;
constexpr std::uint32_t pllsrc_hse = 1U << 22;
constexpr std::uint32_t pwr_cr = 0x00;
constexpr std::uint32_t oden = 1U << 16;
constexpr std::uint32_t odswen = 1U << 17;

constexpr std::uint32_t pll(std::uint32_t m, std::uint32_t n, std::uint32_t p_field,
                            std::uint32_t q) {
    return m | n << 6 | p_field << 16 | pllsrc_hse | q << 24;
}
constexpr std::uint32_t pllsai(std::uint32_t n, std::uint32_t q, std::uint32_t r) {
    return n << 6 | q << 24 | r << 28;
}
// HPRE /1, PPRE1 /4, PPRE2 /2, SW PLL: the board's 180 / 45 / 90 MHz.
constexpr std::uint32_t board_prescalers = 0b101U << 10 | 0b100U << 13 | 2U;

class ClockLimits : public emu_test::chip_test {
  protected:
    ClockLimits() {
        power.reset();
        clocks.on_clock_change([this] { limits.check(); });
        power.on_change([this] { limits.check(); });
    }
    // The board's sequence (RM0090 5.1.4, 6.2), with the settings given.
    void start(std::uint32_t pll_setting, std::uint32_t prescalers, bool over_drive,
               std::uint32_t pllsai_setting) {
        write_register(clocks, cr, read_register(clocks, cr) | hseon);
        wait(milliseconds(3));
        write_register(clocks, pllcfgr, pll_setting);
        write_register(clocks, pllsaicfgr, pllsai_setting);
        write_register(clocks, cfgr, prescalers & ~3U);
        write_register(clocks, cr, read_register(clocks, cr) | pllon | pllsaion);
        if (over_drive) {
            write_register(power, pwr_cr, read_register(power, pwr_cr) | oden);
            wait(milliseconds(1));
            write_register(power, pwr_cr, read_register(power, pwr_cr) | odswen);
        }
        wait(milliseconds(1));
        write_register(clocks, cfgr, prescalers);
        wait(milliseconds(1));
    }

    emu::pwr power{core};
    emu::complaints notes;
    emu::clock_limits limits{clocks, power, notes};
};

TEST_F(ClockLimits, EachSettingOutsideItsRangeIsComplainedOf) {
    struct limit_case {
        const char* name;
        std::uint32_t pll;
        std::uint32_t prescalers;
        bool over_drive;
        std::uint32_t pllsai;
        const char* complaint;  // a part of its text, or none
    };
    const limit_case cases[] = {
        {"the board's 180 MHz", pll(8, 360, 0, 7), board_prescalers, true, pllsai(192, 7, 4),
         nullptr},
        {"VCO input 0.8 MHz with N 450", pll(10, 450, 0, 7), board_prescalers, true,
         pllsai(192, 7, 4), "a VCO input of 0.8 MHz"},
        {"VCO output 448 MHz", pll(8, 448, 1, 7), board_prescalers, true, pllsai(192, 7, 4),
         "a VCO output of 448 MHz"},
        {"216 MHz after PLLP", pll(4, 216, 0, 9), board_prescalers, true, pllsai(192, 7, 4),
         "P output at 216 MHz"},
        {"Q 1", pll(8, 360, 0, 1), board_prescalers, true, pllsai(192, 7, 4), "Q 1"},
        {"180 MHz without the over-drive", pll(8, 360, 0, 7), board_prescalers, false,
         pllsai(192, 7, 4), "above the 168 MHz of regulator scale 1 without"},
        {"APB2 undivided", pll(8, 360, 0, 7), board_prescalers & ~(7U << 13), true,
         pllsai(192, 7, 4), "APB2 at 180 MHz"},
        {"APB1 over 2", pll(8, 360, 0, 7), (board_prescalers & ~(7U << 10)) | 0b100U << 10, true,
         pllsai(192, 7, 4), "APB1 at 90 MHz"},
        {"PLLSAI with R 1", pll(8, 360, 0, 7), board_prescalers, true, pllsai(192, 7, 1),
         "PLLSAI with R 1"},
        {"PLLSAI with N 40", pll(8, 360, 0, 7), board_prescalers, true, pllsai(40, 7, 4),
         "PLLSAI with N 40"},
    };
    for (const limit_case& c : cases) {
        SCOPED_TRACE(c.name);
        clocks.reset(emu::reset_cause::power_up);
        power.reset();
        notes = emu::complaints{};
        start(c.pll, c.prescalers, c.over_drive, c.pllsai);
        const std::set<std::string> seen = notes.kinds();
        if (c.complaint == nullptr) {
            EXPECT_TRUE(seen.empty()) << *seen.begin();
            continue;
        }
        EXPECT_TRUE(std::any_of(seen.begin(), seen.end(), [&c](const std::string& text) {
            return text.find(c.complaint) != std::string::npos;
        })) << testing::PrintToString(seen);
    }
}

}  // namespace
