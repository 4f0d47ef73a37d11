// The tick kernel: SysTick set-up, the clock across reloads, and the delay.
#include <array>
#include <cstdint>
#include <vector>

#include "board/common/tick_arithmetic.hpp"
#include "board/kernel.hpp"
#include "board/stm32f429/registers/iwdg.hpp"
#include "board/stm32f429/registers/scb.hpp"
#include "board/stm32f429/registers/systick.hpp"
#include "board/stm32f429/tick_kernel.hpp"
#include "fake_chip.hpp"

namespace {

namespace reg = stm32::registers;
using stm32::tick_kernel::reload;
using stm32::tick_kernel::state;
constexpr std::uint64_t period = reload + 1;
constexpr std::uint32_t pendstset = 1U << 26;

class KernelTest : public fake::chip_test {
  protected:
    static void timer_at(std::uint64_t ticks, std::uint32_t cvr, bool pending = false) {
        state.running = true;
        state.ticks = ticks;
        reg::systick().cvr.stored = cvr;
        reg::scb().icsr.stored = pending ? pendstset : 0U;
    }
};

TEST_F(KernelTest, StartRunsSysTickEveryMillisecondOnTheProcessorClock) {
    // The counter loads the reload value once enabled.
    chip_.on_write[fake::address_of(reg::systick().csr)] = [](std::uint32_t& s, std::uint32_t v) {
        s = v;
        if ((v & 1U) != 0) {
            reg::systick().cvr.stored = reg::systick().rvr.stored;
        }
    };
    stm32::tick_kernel::start();
    EXPECT_EQ(reg::systick().rvr.stored, 179'999U);
    EXPECT_EQ(chip_.writes_to(reg::systick().cvr), (std::vector<std::uint32_t>{0}));
    EXPECT_EQ(reg::systick().csr.stored, 0b111U);  // processor clock, interrupt, enable
    EXPECT_EQ(kernel::clock(), 0U);
}

TEST_F(KernelTest, AClockReadingFromTheCountAndTheCounterIncludesAPendingTick) {
    struct reading {
        std::uint64_t ticks;
        std::uint32_t cvr;
        bool pending;
        kernel::clock_reading clock;
    };
    const std::array<reading, 5> cases{{
        {7, reload, false, 7 * period},
        {7, 1, false, 7 * period + reload - 1},
        // Reached 0: still the old period's last cycle.
        {7, 0, true, 7 * period + reload},
        // Reloaded, the handler not yet run: the new period.
        {7, reload, true, 8 * period},
        {7, reload - 10, true, 8 * period + 10},
    }};
    for (const reading& r : cases) {
        timer_at(r.ticks, r.cvr, r.pending);
        EXPECT_EQ(kernel::clock(), r.clock) << "cvr " << r.cvr << " pending " << r.pending;
    }
}

// A SysTick that counts on: every register read takes `step` cycles, the counter pends the tick
// when it reaches 0 and the handler runs when interrupts are let in.
class RunningTimer {
  public:
    RunningTimer(fake::chip& chip, std::uint64_t start, std::uint64_t step)
        : step_{step}, cycle_{start} {
        chip.on_read[fake::address_of(reg::systick().cvr)] = [this](std::uint32_t&) {
            cycle_ += step_;
            return static_cast<std::uint32_t>(reload - cycle_ % period);
        };
        chip.on_read[fake::address_of(reg::scb().icsr)] = [this](std::uint32_t&) {
            cycle_ += step_;
            return zeros_reached() > state.ticks ? pendstset : 0U;
        };
        chip.on_interrupts_enabled = [this] {
            while (zeros_reached() > state.ticks) {
                stm32::tick_kernel::systick_handler();
            }
        };
        state.running = true;
        state.ticks = zeros_reached();
    }
    std::uint64_t cycle() const { return cycle_; }

  private:
    // The counter is 0 at cycles period - 1, 2 period - 1, ...
    std::uint64_t zeros_reached() const { return (cycle_ + 1) / period; }
    std::uint64_t step_;
    std::uint64_t cycle_;
};

TEST_F(KernelTest, TheClockIsExactAndNeverDecreasesWhileTheCounterWraps) {
    // From just before a reload, steps that put it between any two of a reading's register
    // reads, and one that crosses a reload every few reads.
    for (const std::uint64_t step : {1U, 2U, 3U, 5U, 60'001U}) {
        fake::reset();
        RunningTimer timer{chip_, 3 * period - 100, step};
        kernel::clock_reading previous = 0;
        for (int i = 0; i < 200; ++i) {
            const std::uint64_t before = timer.cycle();
            const kernel::clock_reading now = kernel::clock();
            ASSERT_GE(now, previous) << "step " << step << ", read " << i;
            // The reading is the time of one of the call's own register reads.
            ASSERT_GT(now, before) << "step " << step;
            ASSERT_LE(now, timer.cycle()) << "step " << step;
            previous = now;
        }
        EXPECT_GT(previous, 3 * period) << "step " << step << ": no reload crossed";
    }
}

TEST_F(KernelTest, ADelayEndsOnTheFirstTickAtOrAfterItsWakeUpNeverEarly) {
    const kernel::clock_reading now = 10 * period + 1234;
    const std::array<kernel::clock_reading, 6> wake_ups{
        now + 1, 11 * period - 1, 11 * period, 11 * period + 1, now + 500 * period, now + 7};
    for (const kernel::clock_reading wake_up : wake_ups) {
        fake::reset();
        timer_at(10, reload - 1234);
        ASSERT_EQ(kernel::clock(), now);
        int waits = 0;
        chip_.on_wait_for_interrupt = [&] {
            EXPECT_TRUE(chip_.primask) << "a tick between test and sleep would be lost";
            ++waits;
            fake::advance_to_next_tick();
        };
        kernel::delay_until(wake_up);
        const kernel::clock_reading end = kernel::clock();
        EXPECT_EQ(end, board::ticks::next_kernel_tick_at_or_after(wake_up)) << wake_up;
        EXPECT_GE(end, wake_up);
        EXPECT_EQ(static_cast<std::uint64_t>(waits), end / period - 10) << wake_up;
    }
}

TEST_F(KernelTest, ADelayToATimeAlreadyReachedReturnsAtOnce) {
    timer_at(10, reload - 1234);
    for (const kernel::clock_reading wake_up :
         {std::uint64_t{0}, 10 * period, 10 * period + 1234}) {
        kernel::delay_until(wake_up);
    }
    for (const fake::event& e : chip_.log) {
        EXPECT_NE(e.what, fake::event::kind::wait_for_interrupt);
    }
}

TEST_F(KernelTest, ADelayRefreshesTheWatchdogOnceHoweverOftenItWakes) {
    timer_at(10, reload);
    // Every other wake-up is another interrupt, as in a storm: the tick does not move.
    int wakes = 0;
    chip_.on_wait_for_interrupt = [&] {
        if (++wakes % 2 == 0) {
            fake::advance_to_next_tick();
        }
    };
    kernel::delay_for(5);
    EXPECT_EQ(wakes, 10);
    EXPECT_EQ(chip_.writes_to(reg::iwdg().kr), (std::vector<std::uint32_t>{0xAAAA}));
}

TEST_F(KernelTest, ADelayWhereNoTickCanEndItIsFatal) {
    struct context {
        const char* name;
        void (*enter)();
        const char* message;
    };
    const std::array<context, 4> contexts{{
        {"protected action", [] { state.in_protected_action = true; },
         "delay inside a protected action"},
        {"interrupt handler", [] { fake::the_chip().in_handler = true; },
         "delay where no tick can end it"},
        {"interrupts masked", [] { fake::the_chip().primask = true; },
         "delay where no tick can end it"},
        {"before the tick", [] { state.running = false; }, "delay where no tick can end it"},
    }};
    for (const context& c : contexts) {
        fake::reset();
        timer_at(10, reload);
        c.enter();
        EXPECT_EQ(fake::fatal_message([] { kernel::delay_for(1); }), c.message) << c.name;
    }
}

}  // namespace
