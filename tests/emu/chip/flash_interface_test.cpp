// The flash interface (RM0090 3.5.1, 3.9.1): the core reads flash correctly only with enough
// wait states for HCLK (2.7..3.6 V: one more each 30 MHz, 5 at 180 MHz), which matters once it
// next fetches an instruction there; a cache may be reset only while it is disabled.
#include <gtest/gtest.h>

#include <cstring>

#include "chip/flash_interface.hpp"
#include "chip_fixture.hpp"

namespace {

using emu_test::read_register;
using emu_test::write_register;

constexpr std::uint32_t acr = 0x00;
constexpr std::uint32_t icen = 1U << 9;
constexpr std::uint32_t dcen = 1U << 10;
constexpr std::uint32_t icrst = 1U << 11;
constexpr std::uint32_t dcrst = 1U << 12;

class FlashInterface : public emu_test::chip_test {
  protected:
    FlashInterface() {
        add_memory();
        // Reset at 0x0800_0100, which branches to itself: the core fetches from flash for ever.
        const std::uint32_t msp = sram_base + 0x1000;
        const std::uint32_t reset = emu::memory_map::flash_base + 0x101;
        const std::uint16_t branch_self = 0xE7FE;
        std::memcpy(core.bus().flash().data(), &msp, sizeof msp);
        std::memcpy(core.bus().flash().data() + 4, &reset, sizeof reset);
        std::memcpy(core.bus().flash().data() + 0x100, &branch_self, sizeof branch_self);
        core.power_up();
        flash.reset();
    }
    void run_a_while() { core.run_until(core.now() + emu::microseconds(10)); }

    std::uint64_t hclk_hz = 16'000'000;
    emu::complaints notes;
    emu::flash_interface flash{core, [this] { return hclk_hz; }, notes};
};

TEST_F(FlashInterface, TooFewWaitStatesForHclkAreAComplaintOnceTheCoreFetchesFromFlash) {
    struct latency_case {
        std::uint64_t hclk_hz;
        std::uint32_t wait_states;
        bool complaint;
    };
    const latency_case cases[] = {
        {16'000'000, 0, false},  {30'000'000, 0, false},   {30'000'001, 0, true},
        {150'000'000, 4, false}, {150'000'001, 4, true},   {180'000'000, 5, false},
        {180'000'000, 4, true},  {180'000'000, 15, false},
    };
    for (const latency_case& c : cases) {
        SCOPED_TRACE(testing::Message() << c.hclk_hz << " Hz with " << c.wait_states << " WS");
        notes = emu::complaints{};
        hclk_hz = 16'000'000;
        write_register(flash, acr, c.wait_states);
        EXPECT_EQ(read_register(flash, acr), c.wait_states);
        hclk_hz = c.hclk_hz;
        flash.clock_changed();
        EXPECT_TRUE(notes.empty()) << "before any fetch";
        run_a_while();
        EXPECT_EQ(!notes.empty(), c.complaint);
    }
}

TEST_F(FlashInterface, TheLatencyRaisedBeforeTheClockAndLoweredAfterItIsFine) {
    // RM0090 3.5.1: raise the latency, then the clock; lower the clock, then the latency.
    write_register(flash, acr, 5);
    hclk_hz = 180'000'000;
    flash.clock_changed();
    run_a_while();
    hclk_hz = 16'000'000;
    flash.clock_changed();
    write_register(flash, acr, 0);
    run_a_while();
    EXPECT_TRUE(notes.empty());
    // The other way round the core reads flash too fast in between.
    hclk_hz = 180'000'000;
    flash.clock_changed();
    run_a_while();
    write_register(flash, acr, 5);
    EXPECT_FALSE(notes.empty());
}

TEST_F(FlashInterface, ACacheIsResetOnlyWhileItIsDisabled) {
    struct reset_case {
        std::uint32_t enabled;  // ACR before the write
        std::uint32_t written;
        bool complaint;
    };
    const reset_case cases[] = {
        {0, icrst | dcrst, false},
        {icen | dcen, icen | dcen | icrst, true},
        {icen | dcen, icen | dcen | dcrst, true},
        {dcen, dcen | icrst, false},
        {icen, icen | dcrst, false},
    };
    for (const reset_case& c : cases) {
        SCOPED_TRACE(testing::Message() << std::hex << c.enabled << " then " << c.written);
        notes = emu::complaints{};
        write_register(flash, acr, c.enabled);
        write_register(flash, acr, c.written);
        EXPECT_EQ(!notes.empty(), c.complaint);
        // The reset bits act and read as zero.
        EXPECT_EQ(read_register(flash, acr) & (icrst | dcrst), 0U);
    }
}

}  // namespace
