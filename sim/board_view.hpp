#pragma once
// What the simulated board shows the outputs: the cuff's lines and the screen.
#include "board/common/frame_buffer.hpp"
#include "board/sim/world.hpp"
#include "scenario/cuff_model.hpp"
#include "scenario/picture.hpp"

namespace simulator {

scenario::drive_levels drive_levels_on(sim::world& board);

// The display's picture in its two colours.
scenario::picture picture_of(const board::frame_buffer& shown);

}  // namespace simulator
