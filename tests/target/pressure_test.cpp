// Count to mmHg on the core's FPU, compiled as the firmware is: every count against the exact
// fractions of the sensor's scale.
#include <cstdint>

#include "harness.hpp"
#include "pressure.hpp"
#include "target_tests.hpp"

namespace {

// Nearest whole number of p / q, halves away from zero (p, q > 0, 2p + q below 2^32).
constexpr std::uint32_t rounded(std::uint32_t p, std::uint32_t q) {
    return (2 * p + q) / (2 * q);
}

// The count as the compiler cannot know it: the conversion runs on the FPU at run time, never
// folded into constants at build time.
std::uint32_t at_run_time(std::uint32_t raw) {
    asm volatile("" : "+r"(raw));
    return raw;
}

struct halfway_count {
    std::uint32_t raw;
    std::uint32_t volts;
    std::uint32_t pressure;  // the second step lands exactly on a half and goes up to this
    std::uint32_t mmhg;
};
// Rounding by truncation, or a quotient a hair below the half, gives one less.
constexpr halfway_count halfway_counts[] = {
    {136, 100, 9, 1},       {137, 100, 9, 1},       {682, 500, 43, 35},     {683, 500, 43, 35},
    {1229, 900, 77, 69},    {1775, 1300, 111, 103}, {2321, 1700, 145, 137}, {2867, 2100, 179, 171},
    {3413, 2500, 213, 205}, {3414, 2500, 213, 205}, {3959, 2900, 247, 239}, {3960, 2900, 247, 239},
};

}  // namespace

namespace target_tests {

void pressure_conversion() {
    for (std::uint32_t raw = 0; raw < 4096; ++raw) {
        const std::uint32_t volts = rounded(raw * 3000, 4096);
        const std::uint32_t level = rounded(volts * 255, 3000);
        const std::uint32_t mmhg = level < 8 ? 0 : level - 8;
        const pressure::reading r = pressure::convert(at_run_time(raw));
        const bool right = r.volts == volts && r.pressure == level && r.pressure_total == mmhg;
        harness::check(right, {"conversion of count", raw}, [&](harness::line& out) {
            out << "got " << r.volts << " mV, " << r.pressure << "/255, " << r.pressure_total
                << " mmHg; expected " << volts << " mV, " << level << "/255, " << mmhg << " mmHg";
        });
    }
    for (const halfway_count& c : halfway_counts) {
        const pressure::reading r = pressure::convert(at_run_time(c.raw));
        harness::check_equal(r.volts, c.volts, {"volts of halfway count", c.raw});
        harness::check_equal(r.pressure, c.pressure, {"pressure of halfway count", c.raw});
        harness::check_equal(r.pressure_total, c.mmhg, {"mmHg of halfway count", c.raw});
    }
}

}  // namespace target_tests
