// The fatal-error indication on the simulated board: the safe state, then the run stops.
#include <string>

#include "board/common/drive_lines.hpp"
#include "board/last_chance_handler.hpp"
#include "board/safe_state.hpp"
#include "board/sim/world.hpp"

namespace board {

void enter_safe_state() {
    sim::world& world = sim::world::instance();
    for (const stm32::device::gpio_point line : drive_lines) {
        world.gpio.pin(line).output_level = false;
        world.emit(
            {.time = world.now(), .kind = scenario::event_kind::line_cleared, .point = line});
    }
}

}  // namespace board

void last_chance_handler(const char* msg, int line) {
    sim::world& world = sim::world::instance();
    world.emit({.time = world.now(), .kind = scenario::event_kind::fatal, .text = msg});
    board::enter_safe_state();
    // The board would blink its red LED from here on for ever; the simulation ends the run.
    throw sim::fatal_error_stop{msg, line};
}
