// The fatal-error indication and the fault handlers.
#include <array>
#include <cstdint>
#include <vector>

#include "board/last_chance_handler.hpp"
#include "board/stm32f429/exception_handlers.hpp"
#include "board/stm32f429/fatal_error.hpp"
#include "board/stm32f429/registers/gpio.hpp"
#include "board/stm32f429/registers/rcc.hpp"
#include "board/stm32f429/registers/systick.hpp"
#include "board/stm32f429/tick_kernel.hpp"
#include "fake_chip.hpp"

namespace {

namespace reg = stm32::registers;
using fake::event;

constexpr std::uint32_t pg13 = 1U << 13;
constexpr std::uint32_t pg14 = 1U << 14;

class FatalErrorTest : public fake::chip_test {
  protected:
    FatalErrorTest() {
        // The output latch follows BSRR, so that toggle sees the LED's level.
        chip_.on_write[fake::address_of(reg::gpio(stm32::device::gpio_g).bsrr)] =
            [](std::uint32_t&, std::uint32_t v) {
                std::uint32_t& odr = reg::gpio(stm32::device::gpio_g).odr.stored;
                odr = (odr | (v & 0xFFFFU)) & ~(v >> 16);
            };
    }
    static void run_the_tick() {
        stm32::tick_kernel::state.running = true;
        reg::systick().cvr.stored = stm32::tick_kernel::reload;
    }
    std::vector<std::uint32_t> led_writes() const {
        return chip_.writes_to(reg::gpio(stm32::device::gpio_g).bsrr);
    }
    const event& first_event() const { return chip_.log.front(); }
    static event safe_state_write() {
        return {event::kind::write, fake::address_of(reg::gpio(stm32::device::gpio_d).bsrr),
                0xF000'0000};
    }
};

TEST_F(FatalErrorTest, SafeStateFirstThenBothLedsDarkThenRedBlinksEvery500Ms) {
    run_the_tick();
    chip_.wait_budget = 1100;  // two half periods, then stop
    EXPECT_THROW(last_chance_handler("test", 1), fake::halted);
    EXPECT_EQ(first_event(), safe_state_write());
    const reg::gpio_block& port_g = reg::gpio(stm32::device::gpio_g);
    EXPECT_EQ(reg::rcc().ahb1enr.stored, 1U << 6);
    EXPECT_EQ(port_g.moder.stored, 0b0101U << 26);    // PG13, PG14 outputs
    EXPECT_EQ(port_g.ospeedr.stored, 0b1111U << 26);  // 100 MHz
    EXPECT_EQ(port_g.otyper.stored, 0U);
    EXPECT_EQ(port_g.pupdr.stored, 0U);
    // Both cleared, then PG14 on, off, on; PG13 never set.
    EXPECT_EQ(led_writes(),
              (std::vector<std::uint32_t>{pg13 << 16, pg14 << 16, pg14, pg14 << 16, pg14}));
    // 500 kernel ticks between toggles.
    std::vector<int> waits_between;
    for (const event& e : chip_.log) {
        if (e.what == event::kind::write &&
            e.address == fake::address_of(reg::gpio(stm32::device::gpio_g).bsrr)) {
            waits_between.push_back(0);
        } else if (e.what == event::kind::wait_for_interrupt && !waits_between.empty()) {
            ++waits_between.back();
        }
    }
    EXPECT_EQ(waits_between[2], 500);
    EXPECT_EQ(waits_between[3], 500);
    EXPECT_EQ(stm32::fatal_error::state.line, 1);
}

TEST_F(FatalErrorTest, WhereTheKernelCannotWaitItBusyWaitsHalfAPeriod) {
    struct context {
        const char* name;
        void (*enter)();
        std::uint32_t loops;
    };
    // 500 ms at the core clock, 4 cycles a loop.
    const std::array<context, 4> contexts{{
        {"before the tick, 16 MHz", [] {}, 2'000'000},
        {"before the tick, 180 MHz", [] { reg::rcc().cfgr.stored = 0b10U << 2; }, 22'500'000},
        {"interrupt handler",
         [] {
             run_the_tick();
             fake::the_chip().in_handler = true;
         },
         2'000'000},
        {"protected action",
         [] {
             run_the_tick();
             stm32::tick_kernel::state.in_protected_action = true;
         },
         2'000'000},
    }};
    for (const context& c : contexts) {
        fake::reset();
        c.enter();
        chip_.busy_wait_budget = 1;
        EXPECT_THROW(last_chance_handler("test", 2), fake::halted) << c.name;
        EXPECT_EQ(first_event(), safe_state_write()) << c.name;
        EXPECT_EQ(chip_.log.back(), (event{event::kind::busy_wait, 0, c.loops})) << c.name;
        for (const event& e : chip_.log) {
            EXPECT_NE(e.what, event::kind::wait_for_interrupt) << c.name;
        }
    }
}

TEST_F(FatalErrorTest, ASecondEntryBlinksWithoutSettingUpAgain) {
    stm32::fatal_error::state.entered = true;
    stm32::fatal_error::state.message = "first";
    EXPECT_THROW(last_chance_handler("again", 3), fake::halted);
    EXPECT_STREQ(stm32::fatal_error::state.message, "first");
    EXPECT_EQ(first_event(), safe_state_write());
    EXPECT_EQ(reg::rcc().ahb1enr.stored, 0U);
    EXPECT_EQ(led_writes(), (std::vector<std::uint32_t>{pg14}));
}

TEST_F(FatalErrorTest, FaultsAndUnexpectedInterruptsEnterTheSafeStateFirst) {
    for (void (*handler)() : {stm32::exception_handlers::fault_handler,
                              stm32::exception_handlers::unexpected_interrupt_handler}) {
        fake::reset();
        chip_.busy_wait_budget = 1;
        EXPECT_THROW(handler(), fake::halted);
        EXPECT_EQ(first_event(), safe_state_write());
        EXPECT_EQ(led_writes().back(), pg14);
    }
}

}  // namespace
