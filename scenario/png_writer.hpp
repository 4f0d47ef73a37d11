#pragma once
#include <cstdio>

#include "scenario/picture.hpp"

namespace scenario {

// How hard the encoder works: files get zlib's default, a live page's frames the fastest.
enum class png_effort { smallest_file, fastest };

// The picture as a 240 x 320 RGB PNG into an open file; false if it could not be encoded.
bool write_png(const picture& screen, std::FILE* file,
               png_effort effort = png_effort::smallest_file);

}  // namespace scenario
