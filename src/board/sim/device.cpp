// Clocks and resets of the simulated devices.
#include "board/device.hpp"

#include "board/last_chance_handler.hpp"
#include "board/sim/world.hpp"

namespace {

sim::world& the_board() {
    return sim::world::instance();
}

}  // namespace

namespace stm32::device {

void enable_clock(gpio_port port) {
    board::check(is_known(port), "unknown device");
    the_board().gpio.port_clocked[static_cast<std::size_t>(port)] = true;
}

void enable_clock(gpio_point point) {
    enable_clock(point.port);
}

void enable_clock(analog_to_digital_converter converter) {
    board::check(converter.unit >= 1 && converter.unit <= 3, "unknown device");
    the_board().converters[converter.unit - 1U].clocked = true;
}
// The clock enables stay as they were: the reset is of the converters' registers.
void reset_all_adc_units() {
    sim::world& board = the_board();
    for (sim::converter_model& unit : board.converters) {
        const bool clocked = unit.clocked;
        const bool never_finishes = unit.never_finishes;
        unit = {};
        unit.clocked = clocked;
        unit.never_finishes = never_finishes;
    }
    board.adc_common = {};
}

}  // namespace stm32::device
