#include "board/common/text_console.hpp"

#include <algorithm>
#include <array>
#include <cstring>

#include "board/common/font_16x24.hpp"

namespace board {

namespace {

using four_pixels = std::array<colour_index, 4>;

// The pixels of four glyph columns, indexed by their four bits (the leftmost column the highest
// bit), so that a glyph row is written four pixels a store. Bytes, not a word: the same on a host
// of either byte order.
constexpr std::array<four_pixels, 16> patterns = [] {
    std::array<four_pixels, 16> table{};
    for (unsigned bits = 0; bits < table.size(); ++bits) {
        for (unsigned k = 0; k < 4; ++k) {
            table[bits][k] =
                (bits >> (3 - k) & 1U) != 0 ? colour_index::text : colour_index::background;
        }
    }
    return table;
}();
static_assert(font_16x24::width == 16, "a glyph row is four patterns");

// A glyph row, all 16 columns, from pixel index first on. The copies need no alignment: on the
// chip an unaligned word store is two bus accesses, no fault (CCR.UNALIGN_TRP stays 0).
void draw_whole_row(frame_buffer& buffer, std::size_t first, unsigned bits) {
    colour_index* const row = &buffer.pixels[first];
    std::memcpy(row, patterns[bits >> 12 & 0xFU].data(), 4);
    std::memcpy(row + 4, patterns[bits >> 8 & 0xFU].data(), 4);
    std::memcpy(row + 8, patterns[bits >> 4 & 0xFU].data(), 4);
    std::memcpy(row + 12, patterns[bits & 0xFU].data(), 4);
}

void draw_cell(frame_buffer& buffer, std::int32_t left, std::int32_t top, std::int32_t rows,
               char code) {
    const font_16x24::glyph& glyph = font_16x24::glyph_of(code);
    // left and top are non-negative and inside the screen here; rows is 1..24.
    const std::int32_t columns = std::min(font_16x24::width, screen_width - left);
    if (columns == font_16x24::width) {
        auto first = static_cast<std::size_t>(top) * screen_width + static_cast<std::size_t>(left);
        for (std::size_t row = 0; row < static_cast<std::size_t>(rows); ++row) {
            draw_whole_row(buffer, first, glyph[row]);
            first += screen_width;
        }
        return;
    }
    // The one cell that crosses the right edge: a pixel at a time.
    for (std::int32_t row = 0; row < rows; ++row) {
        for (std::int32_t column = 0; column < columns; ++column) {
            buffer.at(left + column, top + row) = font_16x24::is_lit(glyph, row, column)
                                                      ? colour_index::text
                                                      : colour_index::background;
        }
    }
}

}  // namespace

row_band draw_text(frame_buffer& buffer, std::int32_t x, std::int32_t y, std::string_view msg) {
    // Cells from the 16th one on at x = 0 lie beyond the right edge: a long string costs nothing
    // past the edge, and x + 16k never overflows.
    const std::int32_t cells = cells_drawn(x, y, msg.size());
    if (cells == 0) {
        return {};
    }
    const std::int32_t rows = std::min(font_16x24::height, screen_height - y);
    for (std::int32_t k = 0; k < cells; ++k) {
        draw_cell(buffer, x + k * font_16x24::width, y, rows, msg[static_cast<std::size_t>(k)]);
    }
    return {y, rows};
}

}  // namespace board
