#include "chip/clock_limits.hpp"

#include <string>

namespace emu {

namespace {

constexpr std::uint64_t mhz = 1'000'000;

std::string in_mhz(std::uint64_t hz) {
    // Appended piece by piece: GCC 12 at -O2 flags "." + std::string with a false -Wrestrict.
    std::string text = std::to_string(hz / mhz);
    if (hz % mhz != 0) {
        text += '.';
        text += std::to_string(hz % mhz / 100'000);
    }
    text += " MHz";
    return text;
}

// HCLK's maximum for the regulator's scale and over-drive (data sheet, general operating
// conditions).
std::uint64_t hclk_limit_hz(unsigned scale, bool over_drive) {
    switch (scale) {
        case 1:
            return (over_drive ? 180 : 168) * mhz;
        case 2:
            return (over_drive ? 168 : 144) * mhz;
        default:
            return 120 * mhz;
    }
}

}  // namespace

void clock_limits::check_pll(const char* name, const rcc::pll_setting& pll,
                             const char* divider_name, std::uint32_t least_divider) {
    if (!pll.on) {
        return;
    }
    const std::string pll_name{name};
    if (pll.vco_input_hz < 1 * mhz || pll.vco_input_hz > 2 * mhz) {
        complaints_.add("ran " + pll_name + " with a VCO input of " + in_mhz(pll.vco_input_hz) +
                        ", outside 1..2 MHz (PLLM)");
    }
    if (pll.n < 50 || pll.n > 432 || pll.vco_output_hz < 100 * mhz ||
        pll.vco_output_hz > 432 * mhz) {
        complaints_.add("ran " + pll_name + " with N " + std::to_string(pll.n) +
                        " and a VCO output of " + in_mhz(pll.vco_output_hz) +
                        ", outside 50..432 and 100..432 MHz");
    }
    if (pll.system_divider < least_divider) {
        complaints_.add("ran " + pll_name + " with " + divider_name + " " +
                        std::to_string(pll.system_divider) + ", below " +
                        std::to_string(least_divider));
    }
    if (pll.q < 2) {
        complaints_.add("ran " + pll_name + " with Q " + std::to_string(pll.q) + ", below 2");
    }
}

void clock_limits::check() {
    const rcc::pll_setting main = clocks_.main_pll();
    check_pll("the PLL", main, "P", 2);
    if (main.on && main.system_divider != 0 &&
        main.vco_output_hz / main.system_divider > 180 * mhz) {
        complaints_.add("ran the PLL's P output at " +
                        in_mhz(main.vco_output_hz / main.system_divider) + ", above 180 MHz");
    }
    check_pll("PLLSAI", clocks_.pllsai(), "R", 2);
    const std::uint64_t hclk = clocks_.hclk_hz();
    const std::uint64_t limit = hclk_limit_hz(power_.voltage_scale(), power_.over_drive_on());
    if (hclk > limit) {
        complaints_.add("clocked HCLK at " + in_mhz(hclk) + ", above the " + in_mhz(limit) +
                        " of regulator scale " + std::to_string(power_.voltage_scale()) +
                        (power_.over_drive_on() ? " with" : " without") + " the over-drive");
    }
    if (clocks_.apb1_hz() > 45 * mhz) {
        complaints_.add("clocked APB1 at " + in_mhz(clocks_.apb1_hz()) + ", above 45 MHz");
    }
    if (clocks_.apb2_hz() > 90 * mhz) {
        complaints_.add("clocked APB2 at " + in_mhz(clocks_.apb2_hz()) + ", above 90 MHz");
    }
}

}  // namespace emu
