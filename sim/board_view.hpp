#pragma once
// What the simulated board shows the outputs: the cuff's lines and the screen.
#include <optional>
#include "board/common/frame_buffer.hpp"
#include "board/sim/world.hpp"

#include "scenario/counts_file.hpp"
#include "scenario/cuff_model.hpp"
#include "scenario/event.hpp"
#include "scenario/picture.hpp"

namespace simulator {

scenario::drive_levels drive_levels_on(sim::world& board);

// The sensor fed from counts, or else from the cuff model (which must then be there); from
// fails_from on (read at each conversion: it may be set later), a conversion that starts never
// ends. All three stay the caller's and must outlive the run.
void connect_sensor(sim::world& board, std::optional<scenario::scripted_counts>& counts,
                    std::optional<scenario::cuff_model>& cuff,
                    const std::optional<kernel::clock_reading>& fails_from);
// The cuff model follows the drive lines at each of their changes.
void follow_drive_lines(sim::world& board, std::optional<scenario::cuff_model>& cuff,
                        const scenario::event& e);

// The display's picture in its two colours.
scenario::picture picture_of(const board::frame_buffer& shown);

}  // namespace simulator
