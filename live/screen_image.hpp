#pragma once
// The screen as the page receives it: the PNG that --screen writes, in memory, and as base64
// for an event.
#include <string>
#include <string_view>

#include "scenario/picture.hpp"
#include "scenario/png_writer.hpp"

namespace live {

// The same pixels whatever the effort; a frame of the page's stream is made the fastest way.
std::string png_of(const scenario::picture& screen,
                   scenario::png_effort effort = scenario::png_effort::smallest_file);
std::string base64(std::string_view bytes);

}  // namespace live
