// One measurement: inflate the cuff, release it slowly and record the falling pressure.
#include <string_view>

#include "board/gpio.hpp"
#include "board/kernel.hpp"
#include "board/lcd_std_out.hpp"
#include "monitor.hpp"

namespace gpio = stm32::gpio;

void monitor::measure() {
    // Each measurement starts afresh: a second one must not scan the first one's samples nor
    // leave its list on the screen as if it were new.
    erase_previous_list();
    pressurearray.clear();
    x_pos = 0;
    inc = first_korotkoff_line_y;

    live_reading(line_changes::set_all);
    inflate();
    apply_release_pattern();
    kernel::delay_for(settling_pause_ms);
    record();
}

void monitor::erase_previous_list() const {
    // A full line of blank cells; only lines that begin on the screen left a trace.
    static constexpr std::string_view blank_line = "               ";
    static_assert(blank_line.size() * lcd_std_out::char_width >= lcd_std_out::screen_width);
    for (std::uint32_t y = first_korotkoff_line_y;
         y < inc && y < static_cast<std::uint32_t>(lcd_std_out::screen_height);
         y += korotkoff_line_spacing) {
        lcd_std_out::put(0, static_cast<std::int32_t>(y), blank_line);
    }
}

void monitor::inflate() {
    const kernel::clock_reading give_up_at =
        kernel::after(kernel::clock(), kernel::milliseconds(max_inflation_ms));
    while (pressure_total <= inflation_target_mmhg && kernel::clock() < give_up_at) {
        live_reading(line_changes::none);
        kernel::delay_for(inflation_period_ms);
    }
}

void monitor::apply_release_pattern() {
    gpio::set(solenoid_valve);
    gpio::clear(motor);
    gpio::set(enable_a);
    gpio::clear(enable_b);
}

void monitor::record() {
    // The band test looks at the previous reading, so the sample that leaves the band is
    // stored too. A full buffer ends the phase: slots 0..200, nothing written beyond.
    while (pressure_total > recording_floor_mmhg && pressure_total <= recording_ceiling_mmhg &&
           x_pos <= sample_buffer::last) {
        live_reading(line_changes::none);
        // pressure_total is at most 247 for a 12-bit count: it fits a signed slot.
        pressurearray[x_pos] = static_cast<std::int32_t>(pressure_total);
        x_pos = x_pos + 1;
        kernel::delay_for(recording_period_ms);
    }
}
