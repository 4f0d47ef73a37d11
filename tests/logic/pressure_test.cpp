#include "pressure.hpp"

#include <gtest/gtest.h>

#include <cmath>

namespace {

// Nearest whole number of p / q, halves away from zero (p, q >= 0).
constexpr std::uint64_t rounded(std::uint64_t p, std::uint64_t q) {
    return (2 * p + q) / (2 * q);
}

TEST(PressureConversion, EveryCountMatchesTheExactFractions) {
    for (std::uint32_t raw = 0; raw < 4096; ++raw) {
        const auto volts = rounded(std::uint64_t{raw} * 3000, 4096);
        const auto level = rounded(volts * 255, 3000);
        const auto mmhg = level < 8 ? 0 : level - 8;
        const pressure::reading r = pressure::convert(raw);
        ASSERT_EQ(r.volts, volts) << "raw " << raw;
        ASSERT_EQ(r.pressure, level) << "raw " << raw;
        ASSERT_EQ(r.pressure_total, mmhg) << "raw " << raw;
    }
}

struct conversion_case {
    std::uint32_t raw, volts, pressure, pressure_total;
};

TEST(PressureConversion, HalvesGoUpAndTheBandEdgesFallOnTheirCounts) {
    const conversion_case cases[] = {
        {0, 0, 0, 0},           {120, 88, 7, 0},        {121, 89, 8, 0},
        {136, 100, 9, 1},       {137, 100, 9, 1},       {256, 188, 16, 8},
        {768, 563, 48, 40},     {1260, 923, 78, 70},    {1261, 924, 79, 71},
        {2048, 1500, 128, 120}, {2866, 2099, 178, 170}, {2867, 2100, 179, 171},
        {3509, 2570, 218, 210}, {3510, 2571, 219, 211}, {4095, 2999, 255, 247},
    };
    for (const auto& c : cases) {
        const pressure::reading r = pressure::convert(c.raw);
        EXPECT_EQ(r.volts, c.volts) << "raw " << c.raw;
        EXPECT_EQ(r.pressure, c.pressure) << "raw " << c.raw;
        EXPECT_EQ(r.pressure_total, c.pressure_total) << "raw " << c.raw;
    }
}

TEST(PressureConversion, ExactHalvesOfBothStepsRoundAwayFromZero) {
    for (std::uint32_t k = 0; k < 8; ++k) {
        const std::uint32_t raw = 256 + 512 * k;  // step 1 lands on x.5
        EXPECT_EQ(pressure::convert(raw).volts, (raw * 3000 + 2048) / 4096) << "raw " << raw;
    }
    for (std::uint32_t k = 0; k < 15; ++k) {
        const float volts = static_cast<float>(100 + 200 * k);  // step 2 lands on x.5
        const float level = volts / 3000.0F * 255.0F;
        EXPECT_EQ(pressure::round_to_uint32(level), static_cast<std::uint32_t>(std::lround(level)));
        EXPECT_EQ(level - static_cast<float>(static_cast<std::uint32_t>(level)), 0.5F);
    }
}

TEST(PressureConversion, NeverDecreasesAndReachesEveryPressure) {
    std::uint32_t previous = 0;
    std::array<bool, 248> seen{};
    for (std::uint32_t raw = 0; raw < 4096; ++raw) {
        const std::uint32_t mmhg = pressure::convert(raw).pressure_total;
        ASSERT_GE(mmhg, previous);
        ASSERT_LE(mmhg, 247U);
        seen[mmhg] = true;
        previous = mmhg;
    }
    for (std::size_t mmhg = 0; mmhg < seen.size(); ++mmhg) {
        EXPECT_TRUE(seen[mmhg]) << mmhg;
    }
}

TEST(PressureConversion, RoundingJustBelowAHalfStaysDown) {
    // 0.49999997 + 0.5 rounds to 1.0 in single precision: the rounding must not add halves.
    EXPECT_EQ(pressure::round_to_uint32(0.49999997F), 0U);
    EXPECT_EQ(pressure::round_to_uint32(0.5F), 1U);
    EXPECT_EQ(pressure::round_to_uint32(16777215.0F), 16777215U);
    EXPECT_EQ(pressure::round_to_uint32(4294967040.0F), 4294967040U);
}

}  // namespace
