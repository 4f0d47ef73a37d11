#pragma once
#include <cstdio>

#include "board/common/frame_buffer.hpp"

namespace simulator {

// The picture as a 240 x 320 RGB PNG into an open file; false if it cannot be encoded.
bool write_png(const board::frame_buffer& screen, std::FILE* file);

}  // namespace simulator
