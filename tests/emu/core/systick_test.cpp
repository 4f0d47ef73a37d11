// SysTick (ARMv7-M B3.3): enabled with the counter at 0, the first clock loads RVR; counting
// from 1 to 0 sets COUNTFLAG and, with TICKINT, pends the exception, every RVR + 1 clocks.
// Reading CSR clears COUNTFLAG; any write to CVR clears the counter and COUNTFLAG.
#include "core/systick.hpp"

#include <gtest/gtest.h>

#include "core/machine.hpp"

namespace {

using emu::duration;
using emu::instant;

constexpr std::uint32_t enable = 1U << 0;
constexpr std::uint32_t tickint = 1U << 1;
constexpr std::uint32_t clksource = 1U << 2;  // the processor clock; 0: HCLK / 8 on the STM32F4
constexpr std::uint32_t countflag = 1U << 16;

class SysTick : public ::testing::Test {
  protected:
    static constexpr duration cycle = 4;  // 180 MHz
    void clocks(std::uint64_t n) {
        now += n * cycle;
        events.run_due(now);
    }
    bool pending() const { return exceptions.is_pending(emu::exception::systick); }

    emu::event_queue events;
    emu::exception_state exceptions;
    instant now = 1000;
    emu::systick tick{events, exceptions, [this] { return now; }, [] { return cycle; }};
};

TEST_F(SysTick, LoadsOnTheFirstClockAndCountsToZeroEveryReloadPlusOneCounts) {
    struct counting_case {
        const char* name;
        std::uint32_t csr;
        std::uint64_t clocks_per_count;
        bool pends;
    };
    const counting_case cases[] = {
        {"processor clock, interrupt", enable | tickint | clksource, 1, true},
        {"processor clock, no interrupt", enable | clksource, 1, false},
        {"external reference HCLK / 8", enable | tickint, 8, true},
    };
    constexpr std::uint32_t reload = 9;
    for (const counting_case& c : cases) {
        SCOPED_TRACE(c.name);
        tick.reset();
        exceptions.reset();
        tick.write_rvr(reload);
        tick.write_cvr();
        tick.write_csr(c.csr);
        const auto counts = [&](std::uint64_t n) { clocks(n * c.clocks_per_count); };

        EXPECT_EQ(tick.cvr(), 0U);
        counts(1);
        EXPECT_EQ(tick.cvr(), reload);
        counts(reload - 1);
        EXPECT_EQ(tick.cvr(), 1U);
        EXPECT_EQ(tick.read_csr() & countflag, 0U);
        EXPECT_FALSE(pending());
        counts(1);
        EXPECT_EQ(tick.cvr(), 0U);
        EXPECT_EQ(pending(), c.pends);
        EXPECT_NE(tick.read_csr() & countflag, 0U);
        EXPECT_EQ(tick.read_csr() & countflag, 0U);  // the read cleared it

        exceptions.clear_pending(emu::exception::systick);
        counts(reload);
        EXPECT_FALSE(pending());
        counts(1);  // reload + 1 counts after the last zero
        EXPECT_EQ(pending(), c.pends);
        EXPECT_NE(tick.read_csr() & countflag, 0U);
        counts(1);
        EXPECT_EQ(tick.cvr(), reload);
    }
}

TEST_F(SysTick, WritingTheCurrentValueClearsItAndCountFlagWithoutAnInterrupt) {
    tick.write_rvr(99);
    tick.write_csr(enable | tickint | clksource);
    clocks(101);  // past the first zero: COUNTFLAG set
    exceptions.clear_pending(emu::exception::systick);
    clocks(49);
    ASSERT_EQ(tick.cvr(), 50U);

    tick.write_cvr();
    EXPECT_EQ(tick.cvr(), 0U);
    EXPECT_EQ(tick.read_csr() & countflag, 0U);
    EXPECT_FALSE(pending());
    // From 0 again: RVR on the next clock, the next zero RVR + 1 clocks after the write.
    clocks(1);
    EXPECT_EQ(tick.cvr(), 99U);
    clocks(99);
    EXPECT_TRUE(pending());
}

TEST_F(SysTick, AReloadOfZeroNeverCountsToZero) {
    tick.write_csr(enable | tickint | clksource);
    clocks(1000);
    EXPECT_EQ(tick.cvr(), 0U);
    EXPECT_EQ(tick.read_csr() & countflag, 0U);
    EXPECT_FALSE(pending());
}

// STK_CALIB on the STM32F4 (PM0214 4.5.4 and the reference manual): the HCLK / 8 reference is
// there (NOREF 0), TENMS is not exact (SKEW 1) and reads 18750.
TEST(SysTickCalibration, ReadsTheStm32f4sValue) {
    emu::machine core;
    const std::uint32_t calib = core.scs().read(0x01C, 4);
    EXPECT_EQ(calib >> 31, 0U);
    EXPECT_EQ(calib >> 30 & 1U, 1U);
    EXPECT_EQ(calib & 0x00FF'FFFFU, 18'750U);
}

}  // namespace
