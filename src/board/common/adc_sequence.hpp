#pragma once
// What a regular sequence must be before the converter is given it.
#include <algorithm>

#include "board/adc.hpp"

namespace board {

constexpr bool is_valid_sequence(stm32::adc::regular_channel_conversions conversions) {
    if (conversions.empty() || conversions.size() > stm32::adc::max_regular_conversions) {
        return false;
    }
    return std::ranges::all_of(conversions, [](const auto& entry) {
        return entry.channel <= stm32::adc::last_channel &&
               static_cast<unsigned>(entry.sample_time) <= 7;
    });
}

}  // namespace board
