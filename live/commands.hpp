#pragma once
// What a request asks of a live run, once its body has been read and checked. The run applies
// each between two slices of virtual time, on its own thread.
#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <variant>

#include "live/pacer.hpp"
#include "scenario/patient_ranges.hpp"

namespace live {

// PA0 high from the next whole millisecond: for width_us, or until a release when held.
struct press_command {
    std::int64_t width_us = 0;
    bool hold = false;
};
struct release_command {};
struct pace_command {
    speed to = 0;
};
struct step_command {};  // 1 ms of virtual time, while paused
struct restart_command {};
// The values given change; the others stay.
struct patient_command {
    // In scenario::patient_values' order.
    std::array<std::optional<double>, scenario::patient_values.size()> values;
    std::optional<std::uint64_t> seed;
};
struct fail_command {
    std::string kind;
};

using command = std::variant<press_command, release_command, pace_command, step_command,
                             restart_command, patient_command, fail_command>;

// A request refused, with its 4xx status and a one-line reason.
struct refused_request {
    int status;
    std::string reason;
};

}  // namespace live
