// The console before the display driver: text drawn into the two frame buffers in SRAM1..3,
// which the LCD-TFT controller will show once it is driven; no panel yet.
#include "board/lcd_std_out.hpp"

#include "board/common/frame_buffer.hpp"
#include "board/common/text_console.hpp"
#include "board/last_chance_handler.hpp"

namespace lcd_std_out {

namespace {

struct console_buffers {
    board::frame_buffer hidden;
    board::frame_buffer visible;
};
// In SRAM1..3, which the display controller reaches (CCM does not); not zeroed at start-up:
// the first put fills both.
[[gnu::section(".frame_buffers")]] console_buffers buffers;
bool initialized = false;

}  // namespace

void put(std::int32_t x, std::int32_t y, std::string_view msg) {
    board::check(x >= 0 && y >= 0, "console position below zero");
    if (!initialized) {
        buffers.hidden.fill(board::colour_index::background);
        buffers.visible.fill(board::colour_index::background);
        initialized = true;
    }
    board::draw_text(buffers.hidden, x, y, msg);
    buffers.visible = buffers.hidden;
}

}  // namespace lcd_std_out
