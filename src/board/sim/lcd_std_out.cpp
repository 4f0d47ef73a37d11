// The console on the simulated display: two frame buffers swapped at vertical blanking.
#include "board/lcd_std_out.hpp"

#include <algorithm>
#include <cstddef>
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
    const board::row_band changed = board::draw_text(display.buffers[hidden], x, y, msg);
    // Shown at the next vertical blanking; frames run from start-up on.
    world.advance_to((world.now() / sim::frame_period + 1) * sim::frame_period);
    display.visible = hidden;
    // The changed rows alone into the other buffer, as the chip copies them.
    const auto first = static_cast<std::ptrdiff_t>(changed.top) * board::screen_width;
    const auto length = static_cast<std::ptrdiff_t>(changed.count) * board::screen_width;
    const auto from = display.buffers[hidden].pixels.begin() + first;
    std::copy(from, from + length, display.buffers[1 - hidden].pixels.begin() + first);
    world.emit({.time = world.now(),
                .kind = scenario::event_kind::put,
                .x = x,
                .y = y,
                .text = std::string{msg}});
}

}  // namespace lcd_std_out
