#include "scenario/screen_text.hpp"

#include <algorithm>

#include "board/common/font_16x24.hpp"
#include "board/common/frame_buffer.hpp"

namespace scenario {

namespace {

namespace font = board::font_16x24;

constexpr std::uint32_t text_rgb = board::text_argb & 0x00FF'FFFFU;

bool cell_matches(const picture& screen, std::int32_t left, std::int32_t top,
                  const font::glyph& glyph) {
    const std::int32_t rows = std::min(font::height, picture::height - top);
    const std::int32_t columns = std::min(font::width, picture::width - left);
    for (std::int32_t row = 0; row < rows; ++row) {
        for (std::int32_t column = 0; column < columns; ++column) {
            const bool lit = font::is_lit(glyph, row, column);
            if (lit != (screen.at(left + column, top + row) == text_rgb)) {
                return false;
            }
        }
    }
    return true;
}

char read_cell(const picture& screen, std::int32_t left, std::int32_t top) {
    // The blank first: a clipped cell may match several glyphs, prefer the emptiest reading.
    for (std::size_t i = 0; i < font::glyph_count; ++i) {
        if (cell_matches(screen, left, top, font::glyphs[i])) {
            return static_cast<char>(font::first_code + static_cast<int>(i));
        }
    }
    return '#';
}

}  // namespace

std::vector<std::string> screen_text(const picture& screen,
                                     const std::set<std::int32_t>& row_positions) {
    std::vector<std::string> rows;
    for (const std::int32_t top : row_positions) {
        if (top < 0 || top >= picture::height) {
            continue;
        }
        std::string text;
        for (std::int32_t left = 0; left < picture::width; left += font::width) {
            text += read_cell(screen, left, top);
        }
        text.erase(text.find_last_not_of(' ') + 1);
        if (!text.empty()) {
            rows.push_back(text);
        }
    }
    return rows;
}

}  // namespace scenario
