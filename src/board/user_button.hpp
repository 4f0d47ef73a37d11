#pragma once
// The user button on PA0 and its press latch.
#include "board/kernel.hpp"

namespace stm32::user_button {

// A press counts only this long after start-up and after the previous press was taken.
inline constexpr kernel::time_span debounce_time = kernel::milliseconds(250);

// From then on presses are latched: PA0 an input with pull-down (pull-up for false) and its
// interrupt on the rising (falling) edge. A second call is a fatal error.
void initialize(bool use_rising_edge);

// True if a press was latched since the previous call; the latch is clear afterwards. Read
// and clear happen in one protected action, so no press falls between them.
bool has_been_pressed();

}  // namespace stm32::user_button
