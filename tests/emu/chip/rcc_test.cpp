// Reset and clock control (RM0090 Rev 21 6.2, 6.3): a ready flag rises only once its oscillator
// has started or its PLL has locked on a running source, and a PLL whose source stops loses its
// lock; the source of the system clock, directly or through the PLL, cannot be stopped; the
// system clock switches (SWS) only to a ready source; PLLCFGR holds while the PLL is on; HSEBYP
// holds while the crystal is on; the watchdog keeps the LSI on; CSR keeps the cause of each
// reset until RMVF.
#include "chip/rcc.hpp"

#include "chip_fixture.hpp"

namespace {

using emu::microseconds;
using emu::milliseconds;
using emu_test::read_register;
using emu_test::write_register;

constexpr std::uint32_t cr = 0x00;
constexpr std::uint32_t pllcfgr = 0x04;
constexpr std::uint32_t cfgr = 0x08;
constexpr std::uint32_t csr = 0x74;

constexpr std::uint32_t hsion = 1U << 0;
constexpr std::uint32_t hsirdy = 1U << 1;
constexpr std::uint32_t hseon = 1U << 16;
constexpr std::uint32_t hserdy = 1U << 17;
constexpr std::uint32_t hsebyp = 1U << 18;
constexpr std::uint32_t pllon = 1U << 24;
constexpr std::uint32_t pllrdy = 1U << 25;
constexpr std::uint32_t pllsaion = 1U << 28;
constexpr std::uint32_t pllsairdy = 1U << 29;
// PLLM 8, PLLN 360, PLLP /2 from HSE: 8 MHz / 8 * 360 / 2 = 180 MHz.
constexpr std::uint32_t pll_180_mhz_from_hse = 0x0740'5A08;
// PLLM 16, PLLN 192, PLLP /2 from HSI: 16 MHz / 16 * 192 / 2 = 96 MHz.
constexpr std::uint32_t pll_96_mhz_from_hsi = 0x0400'3010;
constexpr std::uint32_t pll_fields = 0x0F43'7FFF;  // PLLQ, PLLSRC, PLLP, PLLN, PLLM

constexpr std::uint32_t sw_hse = 1U;
constexpr std::uint32_t sw_pll = 2U;
constexpr std::uint32_t hpre_div2 = 8U << 4;

constexpr std::uint32_t lsion = 1U << 0;
constexpr std::uint32_t lsirdy = 1U << 1;
constexpr std::uint32_t rmvf = 1U << 24;
constexpr std::uint32_t porrstf = 1U << 27;
constexpr std::uint32_t borrstf = 1U << 25;
constexpr std::uint32_t sftrstf = 1U << 28;
constexpr std::uint32_t iwdgrstf = 1U << 29;

class Rcc : public emu_test::chip_test {
  protected:
    bool set(std::uint32_t offset, std::uint32_t bits) {
        return (read_register(clocks, offset) & bits) == bits;
    }
    void set_bits(std::uint32_t offset, std::uint32_t bits) {
        write_register(clocks, offset, read_register(clocks, offset) | bits);
    }
    void clear_bits(std::uint32_t offset, std::uint32_t bits) {
        write_register(clocks, offset, read_register(clocks, offset) & ~bits);
    }
};

TEST_F(Rcc, TheCrystalIsReadyOnlyAfterItsStartUpTime) {
    set_bits(cr, hseon);
    EXPECT_FALSE(set(cr, hserdy));
    wait(milliseconds(1));
    EXPECT_FALSE(set(cr, hserdy));
    wait(milliseconds(1));  // the data sheet's typical start-up, 2 ms
    EXPECT_TRUE(set(cr, hserdy));

    write_register(clocks, cr, read_register(clocks, cr) & ~hseon);
    EXPECT_FALSE(set(cr, hserdy));
}

TEST_F(Rcc, ThePllLocksOnlyOnARunningSource) {
    struct lock_case {
        const char* name;
        std::uint32_t config;
        bool crystal_on;
        bool locks;
    };
    const lock_case cases[] = {
        {"from HSI", pll_96_mhz_from_hsi, false, true},
        {"from HSE, the crystal off", pll_180_mhz_from_hse, false, false},
        {"from HSE, the crystal on", pll_180_mhz_from_hse, true, true},
    };
    for (const lock_case& c : cases) {
        SCOPED_TRACE(c.name);
        clocks.reset(emu::reset_cause::power_up);
        write_register(clocks, pllcfgr, c.config);
        if (c.crystal_on) {
            set_bits(cr, hseon);
        }
        set_bits(cr, pllon);
        EXPECT_FALSE(set(cr, pllrdy));
        wait(milliseconds(10));
        EXPECT_EQ(set(cr, pllrdy), c.locks);
    }
}

TEST_F(Rcc, PllConfigurationIsIgnoredWhileThePllIsOn) {
    const auto configuration = [this] { return read_register(clocks, pllcfgr) & pll_fields; };
    write_register(clocks, pllcfgr, pll_96_mhz_from_hsi);
    set_bits(cr, pllon);
    write_register(clocks, pllcfgr, pll_180_mhz_from_hse);
    EXPECT_EQ(configuration(), pll_96_mhz_from_hsi);
    wait(milliseconds(1));
    write_register(clocks, pllcfgr, pll_180_mhz_from_hse);
    EXPECT_EQ(configuration(), pll_96_mhz_from_hsi);

    write_register(clocks, cr, read_register(clocks, cr) & ~pllon);
    write_register(clocks, pllcfgr, pll_180_mhz_from_hse);
    EXPECT_EQ(configuration(), pll_180_mhz_from_hse);
}

TEST_F(Rcc, TheSwitchFollowsOnceTheSourceIsReadyAndTheCoreClockWithIt) {
    struct switch_case {
        const char* name;
        std::uint32_t cfgr;
        std::uint32_t sws;
        std::uint64_t core_hz;
        std::uint32_t pll = pll_180_mhz_from_hse;
    };
    const switch_case cases[] = {
        {"to HSE", sw_hse, sw_hse, 8'000'000},
        {"to the PLL", sw_pll, sw_pll, 180'000'000},
        {"to HSE over AHB / 2", sw_hse | hpre_div2, sw_hse, 4'000'000},
        // A PLL that gives no clock, or one faster than the board's time counts: the switch is
        // held (the clock limits complain of either), and no clock is divided by zero.
        {"to a PLL with PLLM 0", sw_pll, 0, emu::rcc::hsi_hz, 0x2040'0400},
        {"to a PLL with PLLN 0", sw_pll, 0, emu::rcc::hsi_hz, 0x0040'0008},
        {"to a PLL giving 864 MHz", sw_pll, 0, emu::rcc::hsi_hz, 0x0040'6C02},
    };
    for (const switch_case& c : cases) {
        SCOPED_TRACE(c.name);
        clocks.reset(emu::reset_cause::power_up);
        core.set_core_clock_hz(emu::rcc::hsi_hz);
        write_register(clocks, pllcfgr, c.pll);
        set_bits(cr, hseon | pllon);
        write_register(clocks, cfgr, c.cfgr);
        // Not ready yet: still on HSI (SWS 00) at 16 MHz, or HSI over the new AHB prescaler.
        EXPECT_EQ((read_register(clocks, cfgr) >> 2) & 3U, 0U);
        const std::uint64_t before_hz = emu::rcc::hsi_hz / ((c.cfgr & hpre_div2) != 0 ? 2 : 1);
        EXPECT_EQ(core.core_cycle(), emu::period_of_hz(before_hz));

        wait(milliseconds(5));
        EXPECT_EQ((read_register(clocks, cfgr) >> 2) & 3U, c.sws);
        EXPECT_EQ(core.core_cycle(), emu::period_of_hz(c.core_hz));
    }
}

TEST_F(Rcc, TheSourceOfTheSystemClockDirectlyOrThroughThePllCannotBeStopped) {
    struct stop_case {
        const char* name;
        std::uint32_t pll_config;
        std::uint32_t sw;
        std::uint32_t stopped;  // the ON bits written 0
        std::uint32_t kept;     // those still 1 afterwards
    };
    const stop_case cases[] = {
        {"HSI as the system clock", pll_96_mhz_from_hsi, 0, hsion, hsion},
        {"HSE as the system clock", pll_96_mhz_from_hsi, sw_hse, hseon | hsion, hseon},
        {"the PLL on HSE", pll_180_mhz_from_hse, sw_pll, pllon | hseon | hsion, pllon | hseon},
        {"the PLL on HSI", pll_96_mhz_from_hsi, sw_pll, pllon | hseon | hsion, pllon | hsion},
        {"HSE under a PLL not the system clock's", pll_180_mhz_from_hse, 0, pllon | hseon, 0},
    };
    for (const stop_case& c : cases) {
        SCOPED_TRACE(c.name);
        clocks.reset(emu::reset_cause::power_up);
        write_register(clocks, pllcfgr, c.pll_config);
        set_bits(cr, hseon | pllon);
        wait(milliseconds(3));
        write_register(clocks, cfgr, c.sw);
        ASSERT_EQ((read_register(clocks, cfgr) >> 2) & 3U, c.sw);

        clear_bits(cr, c.stopped);
        EXPECT_EQ(read_register(clocks, cr) & c.stopped, c.kept);
        EXPECT_EQ((read_register(clocks, cfgr) >> 2) & 3U, c.sw);
    }
}

TEST_F(Rcc, APllWhoseSourceStopsLosesItsLockUntilTheSourceRunsAgain) {
    write_register(clocks, pllcfgr, pll_180_mhz_from_hse);
    set_bits(cr, hseon | pllon | pllsaion);
    wait(milliseconds(3));
    ASSERT_TRUE(set(cr, hserdy | pllrdy | pllsairdy));
    ASSERT_NE(clocks.lcd_clock_hz(), 0U);

    clear_bits(cr, hseon);
    EXPECT_EQ(read_register(clocks, cr) & (hserdy | pllrdy | pllsairdy), 0U);
    EXPECT_TRUE(set(cr, pllon | pllsaion));
    EXPECT_EQ(clocks.lcd_clock_hz(), 0U);

    set_bits(cr, hseon);
    wait(milliseconds(2));  // the crystal's start-up
    EXPECT_TRUE(set(cr, hserdy));
    EXPECT_FALSE(set(cr, pllrdy));
    wait(microseconds(100));  // then the lock
    EXPECT_TRUE(set(cr, pllrdy | pllsairdy));

    // HSI under the PLL likewise.
    clocks.reset(emu::reset_cause::power_up);
    write_register(clocks, pllcfgr, pll_96_mhz_from_hsi);
    set_bits(cr, hseon);
    wait(milliseconds(3));
    write_register(clocks, cfgr, sw_hse);
    set_bits(cr, pllon);
    wait(microseconds(100));
    ASSERT_TRUE(set(cr, pllrdy));
    clear_bits(cr, hsion);
    EXPECT_EQ(read_register(clocks, cr) & (hsirdy | pllrdy), 0U);
    set_bits(cr, hsion);
    wait(microseconds(100));
    EXPECT_TRUE(set(cr, hsirdy | pllrdy));
}

TEST_F(Rcc, TheBypassTakesWritesOnlyWhileTheCrystalIsOff) {
    set_bits(cr, hsebyp);
    EXPECT_TRUE(set(cr, hsebyp));
    set_bits(cr, hseon);
    clear_bits(cr, hsebyp);
    EXPECT_TRUE(set(cr, hsebyp));
    clear_bits(cr, hseon);
    clear_bits(cr, hsebyp);
    EXPECT_FALSE(set(cr, hsebyp));
}

TEST_F(Rcc, TheWatchdogKeepsTheLsiOnUntilAReset) {
    set_bits(csr, lsion);
    wait(milliseconds(1));
    ASSERT_TRUE(set(csr, lsion | lsirdy));
    clear_bits(csr, lsion);
    EXPECT_FALSE(set(csr, lsion));

    clocks.force_lsi_on();
    wait(milliseconds(1));
    clear_bits(csr, lsion);
    EXPECT_TRUE(set(csr, lsion | lsirdy));

    clocks.reset(emu::reset_cause::software);
    EXPECT_FALSE(set(csr, lsion));
}

TEST_F(Rcc, ResetFlagsNameEachCauseAndStayUntilRemoved) {
    EXPECT_TRUE(set(csr, porrstf | borrstf));  // power-on

    clocks.reset(emu::reset_cause::software);
    EXPECT_TRUE(set(csr, sftrstf | porrstf));  // kept across a system reset
    EXPECT_FALSE(set(csr, iwdgrstf));

    set_bits(csr, rmvf);
    EXPECT_EQ(read_register(clocks, csr) & 0xFE00'0000U, 0U);

    clocks.reset(emu::reset_cause::watchdog);
    EXPECT_TRUE(set(csr, iwdgrstf));
    EXPECT_FALSE(set(csr, sftrstf));
    EXPECT_FALSE(set(csr, porrstf));

    clocks.reset(emu::reset_cause::power_up);  // a power-on reset clears what came before
    EXPECT_TRUE(set(csr, porrstf | borrstf));
    EXPECT_FALSE(set(csr, iwdgrstf));
}

}  // namespace
