// The user button on the simulated board: PA0, EXTI line 0 and the press latch.
#include "board/user_button.hpp"

#include "board/device.hpp"
#include "board/gpio.hpp"
#include "board/last_chance_handler.hpp"
#include "board/sim/image_work.hpp"
#include "board/sim/world.hpp"

namespace stm32::user_button {

void initialize(bool use_rising_edge) {
    sim::world& board = sim::world::instance();
    board::check(!board.button.initialized, "button initialised twice");
    device::enable_clock(device::pa0);
    gpio::configure_io(device::pa0,
                       {.mode = gpio::pin_io_modes::mode_in,
                        .resistors = use_rising_edge ? gpio::internal_pin_resistors::pull_down
                                                     : gpio::internal_pin_resistors::pull_up});
    board.button.use_rising_edge = use_rising_edge;
    board.button.initialized = true;  // EXTI line 0 routed to PA0 and unmasked
}

bool has_been_pressed() {
    sim::world& board = sim::world::instance();
    board::check(board.button.initialized, "button not initialised");
    // The latch counts on the kernel's clock, as the image's does: its debounce runs from the
    // clock's start (after the reset path) and from the clock reading of the query that took a
    // press.
    board.advance_by(sim::image_work::button_query - sim::image_work::query_clock_rest);
    const kernel::clock_reading reading = board.clock();
    board.advance_by(sim::image_work::query_clock_rest);
    // The protected action: no interrupt runs between the read and the clear.
    ++board.protected_actions;
    const bool pressed = board.button.latch.take(reading);
    --board.protected_actions;
    board.emit(
        {.time = board.now(), .kind = scenario::event_kind::query, .value = pressed ? 1U : 0U});
    if (pressed) {
        board.charge_before_next_conversion(sim::image_work::measurement_start);
    }
    return pressed;
}

}  // namespace stm32::user_button

namespace sim {

void exti0_interrupt() {
    world& board = world::instance();
    const bool at_pressed_level =
        stm32::gpio::is_set(stm32::device::pa0) == board.button.use_rising_edge;
    board.button.latch.on_edge(at_pressed_level,
                               board.clock() + sim::image_work::press_clock_read_point);
}

}  // namespace sim
