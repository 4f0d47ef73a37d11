// Pin configuration and driving (RM0090 8.4).
#include "board/gpio.hpp"

#include <bit>

#include "board/last_chance_handler.hpp"
#include "board/stm32f429/itm_trace.hpp"
#include "board/stm32f429/registers/gpio.hpp"

namespace stm32::gpio {

static_assert(std::bit_cast<std::uint16_t>(device::pd13) ==
              board::trace_records::line_value(device::pd13));

namespace {

registers::gpio_block& port_of(gpio_point point) {
    board::check(device::is_known(point), "unknown pin");
    return registers::gpio(point.port);
}

// pin in 0..15, checked by port_of.
std::uint32_t pin_bit(gpio_point point) {
    return mmio::bit(point.pin);
}

void write_field(mmio::reg32& r, unsigned width, unsigned shift, std::uint32_t value) {
    r = (r & ~mmio::mask(width, shift)) | (value << shift);
}

// The trace's record of a write; one copy of the test for set and clear, which they reach by a
// tail call. line: the point's two bytes as the core holds them, its line_value.
[[gnu::noinline]] void trace_write(std::uint32_t line, itm_trace::kind k) {
    if (itm_trace::trace_blocks_on()) [[unlikely]] {
        itm_trace::write(board::trace_records::header(k, line));
    }
}

}  // namespace

void configure_io(gpio_point point, const gpio_port_configuration& config) {
    registers::gpio_block& port = port_of(point);
    board::check(config.alternate_function <= 15, "alternate function above 15");
    const unsigned pin = point.pin;
    // Everything else first and the mode last, so that the pin starts to drive only once its
    // output stage is set up.
    if (config.mode == pin_io_modes::mode_out || config.mode == pin_io_modes::mode_af) {
        write_field(port.otyper, 1, pin, static_cast<std::uint32_t>(config.output_type));
        write_field(port.ospeedr, 2, 2 * pin, static_cast<std::uint32_t>(config.speed));
    }
    write_field(port.pupdr, 2, 2 * pin, static_cast<std::uint32_t>(config.resistors));
    if (config.mode == pin_io_modes::mode_af) {
        // AFRL holds pins 0..7, AFRH pins 8..15.
        write_field(port.afr[pin / 8], 4, 4 * (pin % 8), config.alternate_function);
    }
    write_field(port.moder, 2, 2 * pin, static_cast<std::uint32_t>(config.mode));
}

void configure_io(std::span<const gpio_point> points, const gpio_port_configuration& config) {
    for (const gpio_point point : points) {
        configure_io(point, config);
    }
}

void set(gpio_point point) {
    port_of(point).bsrr = pin_bit(point);
    trace_write(std::bit_cast<std::uint16_t>(point), itm_trace::kind::line_set);
}

void clear(gpio_point point) {
    port_of(point).bsrr = pin_bit(point) << 16;
    trace_write(std::bit_cast<std::uint16_t>(point), itm_trace::kind::line_clear);
}

void toggle(gpio_point point) {
    if ((port_of(point).odr & pin_bit(point)) != 0) {
        clear(point);
    } else {
        set(point);
    }
}

bool is_set(gpio_point point) {
    return (port_of(point).idr & pin_bit(point)) != 0;
}

}  // namespace stm32::gpio
