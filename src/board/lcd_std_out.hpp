#pragma once
// The LCD as a text console: white text on black in 16 x 24 cells.
#include <cstdint>
#include <string_view>

namespace lcd_std_out {

inline constexpr std::int32_t char_width = 16;
inline constexpr std::int32_t char_height = 24;
// Portrait, (0, 0) at the top-left, x to the right, y downward.
inline constexpr std::int32_t screen_width = 240;
inline constexpr std::int32_t screen_height = 320;

// Character k of msg goes into the cell at (x + 16k, y), x and y non-negative. Nothing wraps,
// no character acts as a control, codes without a glyph show as "?", and what falls outside
// the screen is not drawn. Returns once the whole string is on the screen. The first call sets
// the display up and clears it to black.
void put(std::int32_t x, std::int32_t y, std::string_view msg);

}  // namespace lcd_std_out
