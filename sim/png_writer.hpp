#pragma once
#include <string>

#include "board/common/frame_buffer.hpp"

namespace simulator {

// The picture as a 240 x 320 RGB PNG; false with a reason if the file cannot be written.
bool write_png(const board::frame_buffer& screen, const std::string& path, std::string& error);

}  // namespace simulator
