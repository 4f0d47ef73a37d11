#pragma once
// A picture of the screen in colour-table indices, one byte a pixel (the panel's L8 layer).
#include <array>
#include <cstdint>

#include "board/lcd_std_out.hpp"

namespace board {

inline constexpr std::int32_t screen_width = lcd_std_out::screen_width;
inline constexpr std::int32_t screen_height = lcd_std_out::screen_height;

// Indices into the colour table; the table holds exactly these two colours.
enum class colour_index : std::uint8_t { background = 0, text = 1 };
// The colour-table entries as ARGB 8888: opaque black, opaque white.
inline constexpr std::uint32_t background_argb = 0xFF00'0000;
inline constexpr std::uint32_t text_argb = 0xFFFF'FFFF;

struct frame_buffer {
    // Row-major, row y at y * screen_width.
    std::array<colour_index, static_cast<std::size_t>(screen_width) * screen_height> pixels;

    // x in 0..239, y in 0..319: callers clip first.
    colour_index& at(std::int32_t x, std::int32_t y) {
        return pixels[static_cast<std::size_t>(y) * screen_width + static_cast<std::size_t>(x)];
    }
    colour_index at(std::int32_t x, std::int32_t y) const {
        return pixels[static_cast<std::size_t>(y) * screen_width + static_cast<std::size_t>(x)];
    }
    void fill(colour_index colour) { pixels.fill(colour); }
};

}  // namespace board
