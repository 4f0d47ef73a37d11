// Simulated ports and pins, checked as the chip's configuration would take effect.
#include "board/gpio.hpp"

#include "board/last_chance_handler.hpp"
#include "board/sim/image_work.hpp"
#include "board/sim/world.hpp"

namespace {

sim::world& the_board() {
    return sim::world::instance();
}

// A pin the firmware may write: its port is clocked and it is an output.
sim::pin_model& output_pin(stm32::device::gpio_point point) {
    board::check(stm32::device::is_known(point), "unknown pin");
    board::check(the_board().gpio.port_clocked[static_cast<std::size_t>(point.port)],
                 "port not clocked");
    sim::pin_model& pin = the_board().gpio.pin(point);
    board::check(pin.configured && pin.config.mode == stm32::gpio::pin_io_modes::mode_out,
                 "pin is not an output");
    return pin;
}

void drive(stm32::device::gpio_point point, bool level) {
    sim::pin_model& pin = output_pin(point);
    the_board().advance_by(sim::image_work::line_write);
    pin.output_level = level;
    the_board().emit(
        {.time = the_board().now(),
         .kind = level ? scenario::event_kind::line_set : scenario::event_kind::line_cleared,
         .point = point});
}

}  // namespace

namespace stm32::gpio {

void configure_io(gpio_point point, const gpio_port_configuration& config) {
    board::check(device::is_known(point), "unknown pin");
    // Writes to an unclocked port are lost on the chip: the configuration would not hold.
    board::check(the_board().gpio.port_clocked[static_cast<std::size_t>(point.port)],
                 "port not clocked");
    board::check(config.alternate_function <= 15, "alternate function above 15");
    sim::pin_model& pin = the_board().gpio.pin(point);
    pin.configured = true;
    pin.config = config;
}

void configure_io(std::span<const gpio_point> points, const gpio_port_configuration& config) {
    for (const gpio_point point : points) {
        configure_io(point, config);
    }
}

void set(gpio_point point) {
    drive(point, true);
}
void clear(gpio_point point) {
    drive(point, false);
}
void toggle(gpio_point point) {
    drive(point, !output_pin(point).output_level);
}

bool is_set(gpio_point point) {
    board::check(device::is_known(point), "unknown pin");
    const sim::pin_model& pin = the_board().gpio.pin(point);
    if (pin.configured && pin.config.mode == pin_io_modes::mode_out) {
        return pin.output_level;
    }
    // What the outside drives; the button's pull-down holds PA0 low between presses.
    return pin.input_level;
}

}  // namespace stm32::gpio
