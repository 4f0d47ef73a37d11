// The fatal-error indication: the cuff lines safe, the red LED blinking for ever.
#include <array>

#include "board/device.hpp"
#include "board/gpio.hpp"
#include "board/kernel.hpp"
#include "board/last_chance_handler.hpp"
#include "board/safe_state.hpp"
#include "board/stm32f429/clock_tree.hpp"
#include "board/stm32f429/cpu.hpp"
#include "board/stm32f429/fatal_error.hpp"
#include "board/stm32f429/itm_trace.hpp"
#include "board/stm32f429/registers/systick.hpp"
#include "board/stm32f429/tick_kernel.hpp"
#include "board/stm32f429/watchdog.hpp"

namespace stm32::fatal_error {

namespace {

namespace systick_bits = registers::systick_bits;

// Half a blink period, in 1 ms steps.
inline constexpr std::int32_t half_period_ms = 500;
inline constexpr std::array<device::gpio_point, 2> leds{device::pg13, device::pg14};

// How the blink measures its steps, best first.
enum class pacing {
    // Thread mode with the tick running: kernel delays, sleeping between ticks.
    kernel,
    // SysTick counts but its interrupt cannot come (a handler, a protected action): its wraps,
    // polled. Exact on the chip and on an emulator that counts instructions, not cycles.
    systick,
    // No SysTick (before the tick starts, or it stopped): a busy wait computed from the core
    // clock, as exact as the cycles a loop takes (flash wait states, an emulator's model).
    busy,
};

pacing pacing_here(bool may_use_kernel) {
    if (may_use_kernel && tick_kernel::can_delay()) {
        return pacing::kernel;
    }
    return (registers::systick().csr & systick_bits::enable) != 0 ? pacing::systick : pacing::busy;
}

// Whether SysTick wrapped (COUNTFLAG, cleared by the read that sees it) within two of its
// periods. A pass reads CSR, tests and counts: 3 cycles or more of the processor clock SysTick
// counts, so the passes last two periods at least.
bool systick_wrapped() {
    std::uint32_t passes = 2 * (tick_kernel::reload + 1) / 3;
    while ((registers::systick().csr & systick_bits::countflag) == 0) {
        if (--passes == 0) {
            return false;
        }
    }
    return true;
}

// A millisecond at the clock the core runs at now (at most 180 MHz: 45,000 loops).
std::uint32_t busy_loops_per_ms() {
    return clock_tree::core_clock_hz() / 1000U / cpu::cycles_per_busy_loop;
}

// Half a period, the watchdog refreshed at every step so that the indication goes on for ever;
// returns how to go on (the busy wait once SysTick is seen not to count).
pacing wait_half_period(pacing how) {
    const kernel::clock_reading start = how == pacing::kernel ? kernel::clock() : 0;
    // A wrap from before this half period does not count.
    mmio::read_back(registers::systick().csr);
    for (std::int32_t ms = 1; ms <= half_period_ms; ++ms) {
        if (how == pacing::kernel) {
            // Each delay refreshes the watchdog; wake-ups from one start do not drift.
            kernel::delay_until(kernel::after(start, kernel::milliseconds(ms)));
            continue;
        }
        watchdog::refresh();
        itm_trace::write(0);  // no kernel tick comes here to drain the trace
        if (how == pacing::busy) {
            cpu::busy_wait(busy_loops_per_ms());
        } else if (!systick_wrapped()) {
            how = pacing::busy;
        }
    }
    return how;
}

// There is no end: only a reset leaves here.
[[noreturn]] void blink_for_ever(pacing how) {
    for (;;) {
        gpio::toggle(device::pg14);
        how = wait_half_period(how);
    }
}

}  // namespace

}  // namespace stm32::fatal_error

void last_chance_handler(const char* msg, int line) {
    board::enter_safe_state();
    // One record for both: the trace shows the event, then the safe state's four clears.
    stm32::itm_trace::fatal(msg);
    using stm32::fatal_error::state;
    // A second entry means the indication's own set-up failed: blink what there is, without the
    // kernel. The first failure stays on record.
    const bool first = !state.entered;
    const stm32::fatal_error::pacing how = stm32::fatal_error::pacing_here(first);
    if (first) {
        state.entered = true;
        state.message = msg;
        state.line = line;
    }
    // Port G's clock before any access to the LEDs, on a second entry too: the first may have
    // failed before it.
    stm32::device::enable_clock(stm32::device::gpio_g);
    if (first) {
        namespace gpio = stm32::gpio;
        gpio::configure_io(stm32::fatal_error::leds,
                           {.mode = gpio::pin_io_modes::mode_out,
                            .resistors = gpio::internal_pin_resistors::floating,
                            .output_type = gpio::pin_output_types::push_pull,
                            .speed = gpio::pin_output_speeds::speed_100mhz});
        gpio::clear(stm32::device::pg13);
        gpio::clear(stm32::device::pg14);
    }
    stm32::fatal_error::blink_for_ever(how);
}
