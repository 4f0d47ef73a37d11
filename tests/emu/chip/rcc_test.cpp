// Reset and clock control (RM0090 7.2, 7.3): a ready flag rises only once its oscillator has
// started or its PLL has locked on a running source; the system clock switches (SWS) only to a
// ready source; PLLCFGR holds while the PLL is on; CSR keeps the cause of each reset until RMVF.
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

constexpr std::uint32_t hseon = 1U << 16;
constexpr std::uint32_t hserdy = 1U << 17;
constexpr std::uint32_t pllon = 1U << 24;
constexpr std::uint32_t pllrdy = 1U << 25;
// PLLM 8, PLLN 360, PLLP /2 from HSE: 8 MHz / 8 * 360 / 2 = 180 MHz.
constexpr std::uint32_t pll_180_mhz_from_hse = 0x0740'5A08;
// PLLM 16, PLLN 192, PLLP /2 from HSI: 16 MHz / 16 * 192 / 2 = 96 MHz.
constexpr std::uint32_t pll_96_mhz_from_hsi = 0x0400'3010;
constexpr std::uint32_t pll_fields = 0x0F43'7FFF;  // PLLQ, PLLSRC, PLLP, PLLN, PLLM

constexpr std::uint32_t sw_hse = 1U;
constexpr std::uint32_t sw_pll = 2U;
constexpr std::uint32_t hpre_div2 = 8U << 4;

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
    };
    const switch_case cases[] = {
        {"to HSE", sw_hse, sw_hse, 8'000'000},
        {"to the PLL", sw_pll, sw_pll, 180'000'000},
        {"to HSE over AHB / 2", sw_hse | hpre_div2, sw_hse, 4'000'000},
    };
    for (const switch_case& c : cases) {
        SCOPED_TRACE(c.name);
        clocks.reset(emu::reset_cause::power_up);
        core.set_core_clock_hz(emu::rcc::hsi_hz);
        write_register(clocks, pllcfgr, pll_180_mhz_from_hse);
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
