// The fatal-error indication and the fault handlers.
#include <array>
#include <cstdint>
#include <vector>

#include "board/last_chance_handler.hpp"
#include "board/stm32f429/exception_handlers.hpp"
#include "board/stm32f429/fatal_error.hpp"
#include "board/stm32f429/registers/gpio.hpp"
#include "board/stm32f429/registers/iwdg.hpp"
#include "board/stm32f429/registers/rcc.hpp"
#include "board/stm32f429/registers/systick.hpp"
#include "board/stm32f429/tick_kernel.hpp"
#include "fake_chip.hpp"

namespace {

namespace reg = stm32::registers;
using fake::event;

constexpr std::uint32_t pg13 = 1U << 13;
constexpr std::uint32_t pg14 = 1U << 14;
constexpr std::uint32_t port_d_clock = 1U << 3;
constexpr std::uint32_t port_g_clock = 1U << 6;

class FatalErrorTest : public fake::chip_test {
  protected:
    FatalErrorTest() { fresh_chip(); }
    // Port D clocked, as the main procedure leaves it; PG14's latch following BSRR, so that toggle
    // sees the LED's level.
    static void fresh_chip() {
        fake::reset();
        reg::rcc().ahb1enr.stored = port_d_clock;
        fake::latch_outputs(stm32::device::gpio_g);
    }
    static void run_the_tick() {
        stm32::tick_kernel::state.running = true;
        reg::systick().cvr.stored = stm32::tick_kernel::reload;
    }
    std::vector<std::uint32_t> led_writes() const {
        return chip_.writes_to(reg::gpio(stm32::device::gpio_g).bsrr);
    }
    // Port G's clock on before any write to its registers: a model takes an access to an
    // unclocked port for a bus fault.
    bool port_g_clocked_first() const {
        const std::uintptr_t port_g = reg::gpio_address(stm32::device::gpio_g);
        for (const event& e : chip_.log) {
            if (e.what != event::kind::write) {
                continue;
            }
            if (e.address == fake::address_of(reg::rcc().ahb1enr) &&
                (e.value & port_g_clock) != 0) {
                return true;
            }
            if (e.address >= port_g && e.address < port_g + 0x400) {
                return false;
            }
        }
        return false;
    }
    const event& first_event() const { return chip_.log.front(); }
    static event refresh() {
        return {event::kind::write, fake::address_of(reg::iwdg().kr), 0xAAAA};
    }
    // Sleeps and watchdog refreshes after each write to the LEDs, up to the next.
    struct between_toggles {
        int sleeps = 0;
        int refreshes = 0;
    };
    std::vector<between_toggles> count_between_toggles() const {
        std::vector<between_toggles> counts;
        for (const event& e : chip_.log) {
            if (e.what == event::kind::write &&
                e.address == fake::address_of(reg::gpio(stm32::device::gpio_g).bsrr)) {
                counts.emplace_back();
            } else if (!counts.empty()) {
                counts.back().sleeps += e.what == event::kind::wait_for_interrupt ? 1 : 0;
                counts.back().refreshes += e == refresh() ? 1 : 0;
            }
        }
        return counts;
    }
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
    EXPECT_EQ(reg::rcc().ahb1enr.stored, port_d_clock | port_g_clock);
    EXPECT_TRUE(port_g_clocked_first());
    EXPECT_EQ(port_g.moder.stored, 0b0101U << 26);    // PG13, PG14 outputs
    EXPECT_EQ(port_g.ospeedr.stored, 0b1111U << 26);  // 100 MHz
    EXPECT_EQ(port_g.otyper.stored, 0U);
    EXPECT_EQ(port_g.pupdr.stored, 0U);
    // Both cleared, then PG14 on, off, on; PG13 never set.
    EXPECT_EQ(led_writes(),
              (std::vector<std::uint32_t>{pg13 << 16, pg14 << 16, pg14, pg14 << 16, pg14}));
    // 500 kernel ticks between toggles, the watchdog refreshed before each.
    const std::vector<between_toggles> counts = count_between_toggles();
    for (const std::size_t half : {2U, 3U}) {
        EXPECT_EQ(counts[half].sleeps, 500) << half;
        EXPECT_EQ(counts[half].refreshes, 500) << half;
    }
    EXPECT_EQ(stm32::fatal_error::state.line, 1);
}

// A SysTick that counts a seventh of its period at each read of CSR, whose COUNTFLAG is set by a
// wrap and cleared by the read that returns it.
class WrappingSysTick {
  public:
    explicit WrappingSysTick(fake::chip& chip) {
        chip.on_read[fake::address_of(reg::systick().csr)] = [this](std::uint32_t&) {
            if (++sevenths % 7 == 0) {
                flag = true;
            }
            if (sevenths > std::uint64_t{1200} * 7) {
                throw fake::halted{};  // two half periods and some
            }
            const std::uint32_t csr = 0b111U | (flag ? 1U << 16 : 0U);
            flag = false;
            return csr;
        };
    }
    std::uint64_t sevenths = 3;  // mid-period

  private:
    bool flag = false;
};

TEST_F(FatalErrorTest, WhereSysTickCountsButCannotInterruptItPollsHalfPeriodsOf500Wraps) {
    struct context {
        const char* name;
        void (*enter)();
    };
    const std::array<context, 3> contexts{{
        {"interrupt handler", [] { fake::the_chip().in_handler = true; }},
        {"protected action", [] { stm32::tick_kernel::state.in_protected_action = true; }},
        {"interrupts masked", [] { fake::the_chip().primask = true; }},
    }};
    for (const context& c : contexts) {
        fresh_chip();
        run_the_tick();
        c.enter();
        WrappingSysTick timer{chip_};
        std::vector<std::uint64_t> toggled_at;
        chip_.on_write[fake::address_of(reg::gpio(stm32::device::gpio_g).bsrr)] =
            [&](std::uint32_t&, std::uint32_t) { toggled_at.push_back(timer.sevenths); };
        EXPECT_THROW(last_chance_handler("test", 2), fake::halted) << c.name;
        EXPECT_EQ(first_event(), safe_state_write()) << c.name;
        // Two clears, then the toggles: (499, 500] periods apart.
        ASSERT_GE(toggled_at.size(), 4U) << c.name;
        EXPECT_GT(toggled_at[3] - toggled_at[2], 499U * 7) << c.name;
        EXPECT_LE(toggled_at[3] - toggled_at[2], 500U * 7) << c.name;
        EXPECT_EQ(count_between_toggles()[2].refreshes, 500) << c.name;
        for (const event& e : chip_.log) {
            EXPECT_NE(e.what, event::kind::wait_for_interrupt) << c.name;
            EXPECT_NE(e.what, event::kind::busy_wait) << c.name;
        }
    }
}

TEST_F(FatalErrorTest, WithoutACountingSysTickItBusyWaitsAMillisecondAStep) {
    struct context {
        const char* name;
        void (*enter)();
        std::uint32_t loops;
    };
    // 1 ms at the core clock, 4 cycles a loop.
    const std::array<context, 3> contexts{{
        {"before the tick, 16 MHz", [] {}, 4'000},
        {"before the tick, 180 MHz", [] { reg::rcc().cfgr.stored = 0b10U << 2; }, 45'000},
        {"SysTick enabled but stopped, in a handler",
         [] {
             run_the_tick();
             reg::systick().csr.stored = 0b111U;
             reg::rcc().cfgr.stored = 0b10U << 2;
             fake::the_chip().in_handler = true;
         },
         45'000},
    }};
    for (const context& c : contexts) {
        fresh_chip();
        c.enter();
        chip_.busy_wait_budget = 2;
        EXPECT_THROW(last_chance_handler("test", 3), fake::halted) << c.name;
        EXPECT_EQ(first_event(), safe_state_write()) << c.name;
        const std::size_t n = chip_.log.size();
        ASSERT_GE(n, 4U) << c.name;
        for (std::size_t i : {n - 4, n - 2}) {
            EXPECT_EQ(chip_.log[i], refresh()) << c.name;
            EXPECT_EQ(chip_.log[i + 1], (event{event::kind::busy_wait, 0, c.loops})) << c.name;
        }
        for (const event& e : chip_.log) {
            EXPECT_NE(e.what, event::kind::wait_for_interrupt) << c.name;
        }
    }
}

TEST_F(FatalErrorTest, ASecondEntryBlinksWithoutSettingUpAgain) {
    stm32::fatal_error::state.entered = true;
    stm32::fatal_error::state.message = "first";
    run_the_tick();  // the kernel could wait here, but a second entry does not trust it
    EXPECT_THROW(last_chance_handler("again", 3), fake::halted);
    EXPECT_STREQ(stm32::fatal_error::state.message, "first");
    EXPECT_EQ(first_event(), safe_state_write());
    // Port G's clock (the first entry may have failed before it), then only the toggle.
    EXPECT_EQ(reg::rcc().ahb1enr.stored, port_d_clock | port_g_clock);
    EXPECT_TRUE(port_g_clocked_first());
    EXPECT_EQ(led_writes(), (std::vector<std::uint32_t>{pg14}));
    EXPECT_EQ(chip_.log.back().what, event::kind::busy_wait);
}

TEST_F(FatalErrorTest, FaultsAndUnexpectedInterruptsEnterTheSafeStateFirst) {
    for (void (*handler)() : {stm32::exception_handlers::fault_handler,
                              stm32::exception_handlers::unexpected_interrupt_handler}) {
        fresh_chip();
        chip_.busy_wait_budget = 1;
        EXPECT_THROW(handler(), fake::halted);
        EXPECT_EQ(first_event(), safe_state_write());
        EXPECT_EQ(led_writes().back(), pg14);
    }
}

}  // namespace
