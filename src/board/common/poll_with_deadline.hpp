#pragma once
// A busy wait for a condition with a time limit, the deadline tested before each look.
#include "board/kernel.hpp"

namespace board {

// Returns true once flag_is_up() holds, false once the clock has reached the deadline. A
// timeout of 0 or less returns false without looking at the flag. The largest span means no
// limit (the sum saturates instead of wrapping).
template <typename Clock, typename Flag>
bool poll_with_deadline(Clock&& clock, Flag&& flag_is_up, kernel::time_span timeout) {
    constexpr kernel::clock_reading never = ~kernel::clock_reading{0};
    const kernel::clock_reading start = clock();
    kernel::clock_reading deadline = start;
    if (timeout > 0) {
        const auto span = static_cast<kernel::clock_reading>(timeout);
        deadline = span >= never - start ? never : start + span;
    }
    for (;;) {
        if (clock() >= deadline) {
            return false;
        }
        if (flag_is_up()) {
            return true;
        }
    }
}

}  // namespace board
