#pragma once
// Configuration and driving of GPIO pins.
#include <cstdint>
#include <span>

#include "board/device.hpp"

namespace stm32::gpio {

using device::gpio_point;

// Enumerator values are the chip's register field values.
enum class pin_io_modes : std::uint8_t { mode_in = 0, mode_out = 1, mode_af = 2, mode_analog = 3 };
enum class internal_pin_resistors : std::uint8_t { floating = 0, pull_up = 1, pull_down = 2 };
enum class pin_output_types : std::uint8_t { push_pull = 0, open_drain = 1 };
enum class pin_output_speeds : std::uint8_t {
    speed_2mhz = 0,
    speed_25mhz = 1,
    speed_50mhz = 2,
    speed_100mhz = 3
};

// output_type and speed apply to mode_out and mode_af only, alternate_function (0..15) to
// mode_af only; the other fields are ignored. configure_io rejects an alternate function
// above 15 and a pin above 15.
struct gpio_port_configuration {
    pin_io_modes mode = pin_io_modes::mode_in;
    internal_pin_resistors resistors = internal_pin_resistors::floating;
    pin_output_types output_type = pin_output_types::push_pull;
    pin_output_speeds speed = pin_output_speeds::speed_2mhz;
    std::uint8_t alternate_function = 0;
};

// Each pin gets the configuration; no other pin changes. A group is handled in index order.
void configure_io(gpio_point point, const gpio_port_configuration& config);
void configure_io(std::span<const gpio_point> points, const gpio_port_configuration& config);

// High, respectively low, on return: one write of the port's set/reset register.
void set(gpio_point point);
void clear(gpio_point point);
void toggle(gpio_point point);

// The level the pin reads.
bool is_set(gpio_point point);

}  // namespace stm32::gpio
