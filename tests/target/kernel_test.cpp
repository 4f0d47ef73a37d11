// The firmware's tick kernel on the core, with SysTick interrupts: the clock across reloads and
// the absolute delay.
#include <algorithm>
#include <cstdint>
#include <iterator>

#include "board/common/tick_arithmetic.hpp"
#include "board/kernel.hpp"
#include "board/stm32f429/tick_kernel.hpp"
#include "harness.hpp"
#include "interrupt_probe.hpp"
#include "target_tests.hpp"

namespace {

using board::ticks::next_kernel_tick_at_or_after;
using board::ticks::per_kernel_tick;

std::uint64_t tick_count() {
    return stm32::tick_kernel::state.ticks;
}

// Returns right after a kernel tick, so that nearly a whole tick lies ahead.
void align_to_tick() {
    kernel::delay_until(next_kernel_tick_at_or_after(kernel::clock() + 1));
}

void clock_never_decreases() {
    constexpr std::uint64_t reloads = 100;
    // Bounds the loop should the tick stop; the emulator reads the clock far fewer times than
    // this in 100 ms.
    constexpr std::uint32_t max_readings = 20'000'000;
    const std::uint64_t first_tick = tick_count();
    kernel::clock_reading previous = kernel::clock();
    std::uint32_t decreases = 0;
    std::uint32_t between_ticks = 0;
    for (std::uint32_t n = 0; n < max_readings && tick_count() - first_tick < reloads; ++n) {
        const kernel::clock_reading now = kernel::clock();
        decreases += now < previous ? 1U : 0U;
        between_ticks += now % per_kernel_tick != 0 ? 1U : 0U;
        previous = now;
    }
    harness::check(tick_count() - first_tick >= reloads, "clock read across 100 reloads");
    harness::check_equal(decreases, 0, "clock readings below the one before");
    // A clock that ignored the down-counter would only ever read whole ticks.
    harness::check(between_ticks > 0, "clock readings between kernel ticks");
}

// Wake-up times from now, or from a kernel tick at least two ahead of now.
struct delay_case {
    bool from_now;
    std::int64_t offset;
};
constexpr delay_case delay_cases[] = {
    {true, kernel::microseconds(10)},
    {true, per_kernel_tick},
    {false, 0},
    {false, 1},
    {false, -1},
    {false, per_kernel_tick / 2},
    {false, 3 * per_kernel_tick + 7},
};

void delays_end_on_their_tick() {
    kernel::clock_reading latest = 0;
    for (std::size_t k = 0; k < std::size(delay_cases); ++k) {
        const delay_case& c = delay_cases[k];
        align_to_tick();
        const kernel::clock_reading now = kernel::clock();
        const kernel::clock_reading base =
            c.from_now ? now : next_kernel_tick_at_or_after(now) + 2 * per_kernel_tick;
        const kernel::clock_reading wake = kernel::after(base, c.offset);
        const kernel::clock_reading due = next_kernel_tick_at_or_after(wake);
        kernel::delay_until(wake);
        const kernel::clock_reading woke_at = kernel::clock();
        const std::uint64_t ticks = tick_count();
        harness::check(woke_at >= due, {"delay ends at or after the first tick due, case", k});
        harness::check_equal(ticks * per_kernel_tick, due,
                             {"kernel tick a delay ends on (not a later one), case", k});
        latest = std::max(latest, woke_at >= due ? woke_at - due : 0);
    }
    harness::line figure;
    figure << "delay_until: returns at most " << latest
           << " cycles of the 180 MHz clock after its tick";
    figure.print();
}

struct past_case {
    const char* what;
    kernel::clock_reading (*wake)(kernel::clock_reading now);
};
constexpr past_case past_cases[] = {
    {"delay to 0 returns at once",
     [](kernel::clock_reading) -> kernel::clock_reading { return 0; }},
    {"delay to 10 ms ago returns at once",
     [](kernel::clock_reading now) { return kernel::after(now, -kernel::milliseconds(10)); }},
    {"delay to a cycle ago returns at once", [](kernel::clock_reading now) { return now - 1; }},
    {"delay to now returns at once", [](kernel::clock_reading now) { return now; }},
};

void past_times_return_at_once() {
    for (const past_case& c : past_cases) {
        align_to_tick();
        const kernel::clock_reading wake = c.wake(kernel::clock());
        const std::uint64_t before = tick_count();
        kernel::delay_until(wake);
        harness::check_equal(tick_count(), before, c.what);
    }
}

}  // namespace

namespace target_tests {

void tick_kernel() {
    harness::check(stm32::tick_kernel::state.running,
                   "tick running when the main procedure starts");
    harness::check(stm32::tick_kernel::can_delay(), "main procedure can delay");
    const interrupt_probe::view inside = interrupt_probe::take();
    harness::check(inside.ran && !inside.kernel_can_delay, "no delay inside a handler");

    clock_never_decreases();
    delays_end_on_their_tick();
    past_times_return_at_once();
}

}  // namespace target_tests
