#pragma once
// Drawing text into a frame buffer, cell by cell; both backends draw through this.
#include <cstddef>
#include <cstdint>
#include <string_view>

#include "board/common/frame_buffer.hpp"

namespace board {

// Screen rows top .. top + count - 1, whole lines; count 0 is no row at all.
struct row_band {
    std::int32_t top = 0;
    std::int32_t count = 0;
};

// Character k of msg fills the whole 16 x 24 cell at (x + 16k, y): glyph bits in the text
// colour, the rest background. Codes outside 32..126 take the glyph of "?". Pixels beyond the
// right or bottom edge are skipped. x and y are non-negative. Returns the rows it wrote to, so
// that a copy of the picture can be brought up to date with those alone.
row_band draw_text(frame_buffer& buffer, std::int32_t x, std::int32_t y, std::string_view msg);

// The cells draw_text draws for a text of length characters at (x, y): those from the first up
// to the right edge, none off the screen. 0..15.
constexpr std::int32_t cells_drawn(std::int32_t x, std::int32_t y, std::size_t length) {
    if (x < 0 || y < 0 || y >= screen_height || x >= screen_width) {
        return 0;
    }
    const std::int32_t room =
        (screen_width - x + lcd_std_out::char_width - 1) / lcd_std_out::char_width;
    return length < static_cast<std::size_t>(room) ? static_cast<std::int32_t>(length) : room;
}

}  // namespace board
