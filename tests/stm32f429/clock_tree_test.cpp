// The clock set-up: values, order, and what a missing ready flag does.
#include <algorithm>
#include <array>
#include <cstdint>
#include <string>
#include <vector>

#include "board/stm32f429/clock_tree.hpp"
#include "board/stm32f429/registers/flash.hpp"
#include "board/stm32f429/registers/gpio.hpp"
#include "board/stm32f429/registers/pwr.hpp"
#include "board/stm32f429/registers/rcc.hpp"
#include "fake_chip.hpp"

namespace {

namespace reg = stm32::registers;

// The hardware's answers: each ready flag follows its enable unless that part is broken.
struct broken_parts {
    bool crystal = false;
    bool over_drive = false;
    bool over_drive_switch = false;
    bool pll = false;
    bool clock_switch = false;
};

class ClockTreeTest : public fake::chip_test {
  protected:
    void play_hardware(broken_parts broken = {}) {
        reg::rcc().pllcfgr.stored = 0x2400'3010;  // reset value
        chip_.on_write[fake::address_of(reg::rcc().cr)] = [broken](std::uint32_t& s,
                                                                   std::uint32_t v) {
            s = v;
            if ((v & 1U << 16) != 0 && !broken.crystal) {
                s |= 1U << 17;
            }
            if ((v & 1U << 24) != 0 && !broken.pll) {
                s |= 1U << 25;
            }
        };
        chip_.on_write[fake::address_of(reg::pwr().cr)] = [broken](std::uint32_t& s,
                                                                   std::uint32_t v) {
            s = v;
            std::uint32_t& csr = reg::pwr().csr.stored;
            if ((v & 1U << 16) != 0 && !broken.over_drive) {
                csr |= 1U << 16;
            }
            if ((v & 1U << 17) != 0 && !broken.over_drive_switch) {
                csr |= 1U << 17;
            }
        };
        chip_.on_write[fake::address_of(reg::rcc().cfgr)] = [broken](std::uint32_t& s,
                                                                     std::uint32_t v) {
            // SWS follows SW.
            const std::uint32_t sws = broken.clock_switch ? 0U : (v & 0b11U) << 2;
            s = (v & ~0b1100U) | sws;
        };
    }
    // Index of the first write to r whose value has all of bits.
    std::ptrdiff_t first_write(const stm32::mmio::reg32& r, std::uint32_t bits) const {
        const std::uintptr_t address = fake::address_of(r);
        const auto it = std::find_if(chip_.log.begin(), chip_.log.end(), [&](const fake::event& e) {
            return e.what == fake::event::kind::write && e.address == address &&
                   (e.value & bits) == bits;
        });
        EXPECT_NE(it, chip_.log.end());
        return it - chip_.log.begin();
    }
};

TEST_F(ClockTreeTest, Sets180MhzFromTheCrystalWithOverDrive) {
    play_hardware();
    stm32::clock_tree::configure();
    // PLLM 8, PLLN 360, PLLP /2, PLLSRC HSE, PLLQ 7; reserved bit 29 keeps its reset value.
    EXPECT_EQ(reg::rcc().pllcfgr.stored & 0x0F43'7FFFU, 0x0740'5A08U);
    EXPECT_EQ(reg::rcc().pllcfgr.stored & ~0x0F43'7FFFU, 0x2000'0000U);
    // HPRE /1, PPRE1 /4, PPRE2 /2, SW and SWS = PLL.
    EXPECT_EQ(reg::rcc().cfgr.stored, 0b100U << 13 | 0b101U << 10 | 0b10U << 2 | 0b10U);
    EXPECT_EQ(reg::flash().acr.stored, 5U | 1U << 8 | 1U << 9 | 1U << 10);
    EXPECT_EQ(reg::pwr().cr.stored, 0b11U << 14 | 1U << 16 | 1U << 17);
    EXPECT_EQ(reg::rcc().apb1enr.stored, 1U << 28);
    EXPECT_EQ(stm32::clock_tree::core_clock_hz(), 180'000'000U);
}

TEST_F(ClockTreeTest, FollowsTheOverDriveSequence) {
    play_hardware();
    stm32::clock_tree::configure();
    const std::array<std::ptrdiff_t, 10> steps{
        first_write(reg::rcc().cr, 1U << 16),          // HSEON
        first_write(reg::rcc().apb1enr, 1U << 28),     // PWREN
        first_write(reg::pwr().cr, 0b11U << 14),       // VOS scale 1
        first_write(reg::rcc().cfgr, 0b101U << 10),    // prescalers
        first_write(reg::rcc().pllcfgr, 0x0740'5A08),  // PLL
        first_write(reg::rcc().cr, 1U << 24),          // PLLON
        first_write(reg::pwr().cr, 1U << 16),          // ODEN
        first_write(reg::pwr().cr, 1U << 17),          // ODSWEN
        first_write(reg::flash().acr, 5U),             // wait states
        first_write(reg::rcc().cfgr, 0b10U),           // SW = PLL
    };
    EXPECT_TRUE(std::is_sorted(steps.begin(), steps.end()));
    EXPECT_EQ(std::adjacent_find(steps.begin(), steps.end()), steps.end());
}

TEST_F(ClockTreeTest, AFlagThatNeverComesIsFatalWithTheDriveLinesStillInputs) {
    struct failure {
        broken_parts broken;
        const char* message;
    };
    const std::array<failure, 5> failures{{
        {{.crystal = true}, "crystal did not start"},
        {{.over_drive = true}, "over-drive not ready"},
        {{.over_drive_switch = true}, "over-drive switch not ready"},
        {{.pll = true}, "PLL did not lock"},
        {{.clock_switch = true}, "PLL not the system clock"},
    }};
    for (const failure& f : failures) {
        fake::reset();
        play_hardware(f.broken);
        EXPECT_EQ(fake::fatal_message([] { stm32::clock_tree::configure(); }), f.message);
        // No tick yet: the indication busy-waits. Port D is not clocked yet, its pins the inputs
        // they are at reset: the safe state leaves the port alone.
        EXPECT_EQ(chip_.log.back().what, fake::event::kind::busy_wait) << f.message;
        for (const std::uintptr_t a : chip_.written_addresses()) {
            EXPECT_NE(a & ~0x3FFU, 0x4002'0C00U) << f.message;
        }
    }
}

TEST_F(ClockTreeTest, CoreClockFollowsTheSwitchStatus) {
    const std::array<std::uint32_t, 3> hz{16'000'000, 8'000'000, 180'000'000};
    for (std::uint32_t sws = 0; sws < hz.size(); ++sws) {
        reg::rcc().cfgr.stored = sws << 2;
        EXPECT_EQ(stm32::clock_tree::core_clock_hz(), hz[sws]) << "SWS " << sws;
    }
}

}  // namespace
