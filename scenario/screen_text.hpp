#pragma once
// The final screen read back as text, glyph by glyph.
#include <cstdint>
#include <set>
#include <string>
#include <vector>

#include "scenario/picture.hpp"

namespace scenario {

// For each row of text that puts began at (their y positions), the characters whose cells at
// x = 0, 16, 32, ... match a glyph (lit pixels in the text colour, white), "#" for a cell that
// matches none; trailing blanks dropped, rows left blank omitted.
std::vector<std::string> screen_text(const picture& screen,
                                     const std::set<std::int32_t>& row_positions);

}  // namespace scenario
