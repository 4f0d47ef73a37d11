#pragma once
// The screen as the page receives it: the PNG that --screen writes, in memory, and as base64
// for an event.
#include <string>
#include <string_view>

#include "scenario/picture.hpp"

namespace live {

std::string png_of(const scenario::picture& screen);
std::string base64(std::string_view bytes);

}  // namespace live
