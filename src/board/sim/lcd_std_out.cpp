// The console on the simulated display: two frame buffers swapped at vertical blanking.
#include "board/lcd_std_out.hpp"

#include <string>

#include "board/common/text_console.hpp"
#include "board/last_chance_handler.hpp"
#include "board/sim/world.hpp"

namespace lcd_std_out {

void put(std::int32_t x, std::int32_t y, std::string_view msg) {
    board::check(x >= 0 && y >= 0, "console position below zero");
    sim::world& world = sim::world::instance();
    sim::display_model& display = world.display;
    if (!display.initialized) {
        for (board::frame_buffer& buffer : display.buffers) {
            buffer.fill(board::colour_index::background);
        }
        display.visible = 0;
        display.initialized = true;
    }
    const std::size_t hidden = 1 - display.visible;
    board::draw_text(display.buffers[hidden], x, y, msg);
    // Shown at the next vertical blanking; frames run from start-up on.
    world.advance_to((world.now() / sim::frame_period + 1) * sim::frame_period);
    display.visible = hidden;
    display.buffers[1 - hidden] = display.buffers[hidden];
    world.emit({.time = world.now(),
                .kind = scenario::event_kind::put,
                .x = x,
                .y = y,
                .text = std::string{msg}});
}

}  // namespace lcd_std_out
