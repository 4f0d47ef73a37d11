#pragma once
// The button driver's state and its interrupt handler, for the vector table and the tests.
#include "board/common/press_latch.hpp"

namespace stm32::user_button {

struct button_state {
    bool initialized = false;
    bool use_rising_edge = true;
    // Start-up is clock reading 0: the tick starts before the main procedure.
    board::press_latch latch{0};
};
inline constinit button_state state{};

// EXTI line 0: the edge of a press on PA0.
void exti0_handler();

}  // namespace stm32::user_button
