// The console on the simulated display: two frame buffers swapped at vertical blanking, set up
// on the first put in the time the board takes: the pixel clock's PLL, the panel's bytes and
// waits, then frames from the controller's start.
#include "board/lcd_std_out.hpp"

#include <algorithm>
#include <cstddef>
#include <string>

#include "board/common/panel_set_up.hpp"
#include "board/common/text_console.hpp"
#include "board/device.hpp"
#include "board/gpio.hpp"
#include "board/last_chance_handler.hpp"
#include "board/sim/image_work.hpp"
#include "board/sim/world.hpp"

namespace lcd_std_out {

namespace {

namespace work = sim::image_work;

// The panel's serial set-up, with PD13 (the motor line) as its command/data line: low from the
// start, high only while a data byte is sent, then back as it was. Each byte takes the image's
// time for it.
void set_up_panel(sim::world& world) {
    namespace gpio = stm32::gpio;
    constexpr stm32::device::gpio_point data_command = stm32::device::pd13;
    stm32::device::enable_clock(data_command);
    const sim::pin_model saved = world.gpio.pin(data_command);
    // An output first: the simulated pins take set and clear only as outputs (the chip clears the
    // latch just before, to the same effect).
    gpio::configure_io(data_command, {.mode = gpio::pin_io_modes::mode_out,
                                      .resistors = gpio::internal_pin_resistors::floating,
                                      .output_type = gpio::pin_output_types::push_pull,
                                      .speed = gpio::pin_output_speeds::speed_25mhz});
    gpio::clear(data_command);
    const auto send = [&world, data_command](std::uint8_t, bool data) {
        world.advance_by(work::panel_byte_gap);
        if (data) {
            gpio::set(data_command);
            world.advance_by(work::panel_data_byte);
            gpio::clear(data_command);
        } else {
            world.advance_by(work::panel_command_byte);
        }
    };
    namespace panel = board::panel;
    kernel::delay_until(world.from_power_on ? panel::ready_after_power_on
                                            : panel::ready_after_other_reset);
    panel::for_each_byte(panel::interface_set_up, send);
    kernel::delay_for(panel::after_memory_write_ms);
    panel::for_each_byte(panel::gamma_and_sleep_out, send);
    kernel::delay_for(panel::after_sleep_out_ms);
    panel::for_each_byte(panel::display_on, send);
    world.advance_by(work::panel_restore);
    if (saved.output_level) {
        gpio::set(data_command);
    } else {
        gpio::clear(data_command);
    }
    sim::pin_model& pin = world.gpio.pin(data_command);
    pin.configured = saved.configured;
    pin.config = saved.config;
}

void set_up(sim::world& world) {
    sim::display_model& display = world.display;
    world.advance_by(work::display_set_up);
    set_up_panel(world);
    for (board::frame_buffer& buffer : display.buffers) {
        buffer.fill(board::colour_index::background);
    }
    // The motor line's restore was charged, its write as a line write.
    world.advance_by(work::display_start - work::panel_restore - work::line_write);
    display.visible = 0;
    display.frames_from = world.now();
    display.initialized = true;
}

// The digits a text begins with beyond its first: the reading's line composes each.
kernel::clock_reading further_digits(std::string_view msg) {
    const std::size_t digits = std::min(msg.find_first_not_of("0123456789"), msg.size());
    return digits > 1 ? digits - 1 : 0;
}

}  // namespace

void put(std::int32_t x, std::int32_t y, std::string_view msg) {
    board::check(x >= 0 && y >= 0, "console position below zero");
    sim::world& world = sim::world::instance();
    sim::display_model& display = world.display;
    world.advance_by(work::put_call + work::put_call_per_digit * further_digits(msg));
    if (!display.initialized) {
        set_up(world);
    }
    const std::size_t hidden = 1 - display.visible;
    const board::row_band changed = board::draw_text(display.buffers[hidden], x, y, msg);
    world.advance_by(work::put_before_drawing +
                     work::put_per_character *
                         static_cast<kernel::clock_reading>(board::cells_drawn(x, y, msg.size())));
    // Shown at the next vertical blanking.
    world.advance_to(display.next_blanking_after(world.now()));
    display.visible = hidden;
    // The changed rows alone into the other buffer, as the chip copies them.
    const auto first = static_cast<std::ptrdiff_t>(changed.top) * board::screen_width;
    const auto length = static_cast<std::ptrdiff_t>(changed.count) * board::screen_width;
    const auto from = display.buffers[hidden].pixels.begin() + first;
    std::copy(from, from + length, display.buffers[1 - hidden].pixels.begin() + first);
    world.advance_by(work::put_after_blanking);
    if (changed.count > 0) {
        world.advance_by(work::put_copy + work::put_copy_per_row *
                                              static_cast<kernel::clock_reading>(changed.count));
    }
    world.emit({.time = world.now(),
                .kind = scenario::event_kind::put,
                .x = x,
                .y = y,
                .text = std::string{msg}});
}

}  // namespace lcd_std_out
