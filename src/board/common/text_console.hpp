#pragma once
// Drawing text into a frame buffer, cell by cell; both backends draw through this.
#include <cstdint>
#include <string_view>

#include "board/common/frame_buffer.hpp"

namespace board {

// Character k of msg fills the whole 16 x 24 cell at (x + 16k, y): glyph bits in the text
// colour, the rest background. Codes outside 32..126 take the glyph of "?". Pixels beyond the
// right or bottom edge are skipped. x and y are non-negative.
void draw_text(frame_buffer& buffer, std::int32_t x, std::int32_t y, std::string_view msg);

}  // namespace board
