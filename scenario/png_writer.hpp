#pragma once
#include <cstdio>

#include "scenario/picture.hpp"

namespace scenario {

// The picture as a 240 x 320 RGB PNG into an open file; false if it could not be encoded.
bool write_png(const picture& screen, std::FILE* file);

}  // namespace scenario
