#include "board/common/text_console.hpp"

#include <algorithm>

#include "board/common/font_16x24.hpp"

namespace board {

namespace {

void draw_cell(frame_buffer& buffer, std::int32_t left, std::int32_t top, char code) {
    const font_16x24::glyph& rows = font_16x24::glyph_of(code);
    // Only the part of the cell inside the screen: left and top are non-negative here.
    const std::int32_t visible_rows = std::min(font_16x24::height, screen_height - top);
    const std::int32_t visible_columns = std::min(font_16x24::width, screen_width - left);
    for (std::int32_t row = 0; row < visible_rows; ++row) {
        for (std::int32_t column = 0; column < visible_columns; ++column) {
            const bool lit = font_16x24::is_lit(rows, row, column);
            buffer.at(left + column, top + row) =
                lit ? colour_index::text : colour_index::background;
        }
    }
}

}  // namespace

void draw_text(frame_buffer& buffer, std::int32_t x, std::int32_t y, std::string_view msg) {
    if (x < 0 || y < 0 || y >= screen_height) {
        return;
    }
    // Cells from the 16th one on at x = 0 lie beyond the right edge; stop at the first of them
    // so that a long string costs nothing past the edge and x + 16k never overflows.
    std::int32_t left = x;
    for (const char code : msg) {
        if (left >= screen_width) {
            break;
        }
        draw_cell(buffer, left, y, code);
        left += font_16x24::width;
    }
}

}  // namespace board
