#pragma once
// Converter counts for the pressures a test wants the cuff to read.
#include <cstdint>
#include <vector>

#include "pressure.hpp"

namespace test_support {

// The first count that reads mmhg; 0 if none does. Counts 0..120 read 0 mmHg only as a sensor
// below zero does, so the search starts above them.
constexpr std::uint16_t count_for_mmhg(std::uint32_t mmhg) {
    for (std::uint32_t raw = 121; raw < 4096; ++raw) {
        if (pressure::convert(raw).pressure_total == mmhg) {
            return static_cast<std::uint16_t>(raw);
        }
    }
    return 0;
}

// The listing's worked example: a first reading of 172 ends the inflation at once, and the 22
// samples after it list Korotkoff points at 175, 168 and 160 mmHg.
inline const std::vector<std::uint32_t> worked_example{172, 178, 176, 173, 175, 177, 170, 166,
                                                       168, 169, 161, 158, 160, 162, 150, 140,
                                                       130, 120, 110, 100, 90,  80,  70};

}  // namespace test_support
