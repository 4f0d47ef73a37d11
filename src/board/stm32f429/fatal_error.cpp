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
#include "board/stm32f429/tick_kernel.hpp"

namespace stm32::fatal_error {

namespace {

inline constexpr std::int32_t half_period_ms = 500;
inline constexpr std::array<device::gpio_point, 2> leds{device::pg13, device::pg14};

// Half a period of busy waiting at the clock the core runs at now (at most 180 MHz: 22.5 million
// loops, within 32 bits).
std::uint32_t busy_loops_per_half_period() {
    return clock_tree::core_clock_hz() / 1000U * static_cast<std::uint32_t>(half_period_ms) /
           cpu::cycles_per_busy_loop;
}

[[noreturn]] void blink_for_ever(bool use_kernel) {
    // The kernel where its tick can wake the loop; otherwise (before the tick starts, in an
    // interrupt or a protected action) a busy wait. There is no end: only a reset leaves here.
    for (;;) {
        gpio::toggle(device::pg14);
        if (use_kernel) {
            kernel::delay_for(half_period_ms);
        } else {
            cpu::busy_wait(busy_loops_per_half_period());
        }
    }
}

}  // namespace

}  // namespace stm32::fatal_error

void last_chance_handler(const char* msg, int line) {
    board::enter_safe_state();
    using stm32::fatal_error::state;
    if (state.entered) {
        // The indication's own set-up failed: blink what there is, without the kernel. The
        // first failure stays on record.
        stm32::fatal_error::blink_for_ever(false);
    }
    state.entered = true;
    state.message = msg;
    state.line = line;
    const bool use_kernel = stm32::tick_kernel::can_delay();
    namespace gpio = stm32::gpio;
    stm32::device::enable_clock(stm32::device::gpio_g);
    gpio::configure_io(stm32::fatal_error::leds,
                       {.mode = gpio::pin_io_modes::mode_out,
                        .resistors = gpio::internal_pin_resistors::floating,
                        .output_type = gpio::pin_output_types::push_pull,
                        .speed = gpio::pin_output_speeds::speed_100mhz});
    gpio::clear(stm32::device::pg13);
    gpio::clear(stm32::device::pg14);
    stm32::fatal_error::blink_for_ever(use_kernel);
}
