#pragma once
// What the converter driver remembers between calls.
#include <array>
#include <cstdint>

#include "board/device.hpp"

namespace stm32::adc_state {

inline constexpr std::uint8_t unit_count = 3;

constexpr bool is_known(device::analog_to_digital_converter converter) {
    return converter.unit >= 1 && converter.unit <= unit_count;
}

// The length of each unit's configured regular sequence, 0 until configured and after a reset;
// index unit - 1.
inline constinit std::array<std::uint8_t, unit_count> sequence_lengths{};

}  // namespace stm32::adc_state
