#pragma once
// The four lines that drive the cuff hardware, in the order they always change.
#include <array>

#include "board/device.hpp"

namespace board {

inline constexpr std::array<stm32::device::gpio_point, 4> drive_lines{
    stm32::device::pd12, stm32::device::pd13, stm32::device::pd14, stm32::device::pd15};

}  // namespace board
