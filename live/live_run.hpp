#pragma once
// A run of the firmware served live: the board's virtual time paced against the wall clock,
// the page's requests applied between slices on the run's own thread, and what the board does
// published to the page as it happens.
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "live/board_link.hpp"
#include "live/serve_address.hpp"
#include "scenario/presses.hpp"

namespace live {

struct live_settings {
    serve_address address;
    // The run's end (--until); none: it runs until Ctrl-C.
    std::optional<std::int64_t> until_ms;
    // The cuff model's patient; none when --counts feeds the sensor.
    std::optional<scenario::patient> person;
    std::uint64_t seed = 1;
    // The command line's presses, put in at every power-up.
    std::vector<scenario::button_press> presses;
};

// Serves the board until SIGINT or SIGTERM: 0 then, 2 when the address cannot be served or
// the page is missing (a one-line reason on standard error, prefixed with the program's name).
int serve(board_link& board, const live_settings& settings);

}  // namespace live
