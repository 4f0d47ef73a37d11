#pragma once
// The final screen read back as text, glyph by glyph.
#include <cstdint>
#include <set>
#include <string>
#include <vector>

#include "board/common/frame_buffer.hpp"

namespace simulator {

// For each row of text that puts began at (their y positions), the characters whose cells at
// x = 0, 16, 32, ... match a glyph, "#" for a cell that matches none; trailing blanks dropped,
// rows left blank omitted.
std::vector<std::string> screen_text(const board::frame_buffer& screen,
                                     const std::set<std::int32_t>& row_positions);

}  // namespace simulator
