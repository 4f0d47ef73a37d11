#pragma once
// Converter count to cuff pressure in whole mmHg, in the three steps of the sensor's scale.
#include <cstdint>

namespace pressure {

// Round to nearest, halves away from zero, for 0 <= v < 2^32. For v below 2^24 the integer
// part and v - part are exact in single precision; above it every float is whole.
constexpr std::uint32_t round_to_uint32(float v) {
    const auto whole = static_cast<std::uint32_t>(v);
    return v - static_cast<float>(whole) >= 0.5F ? whole + 1 : whole;
}

// 8 on the 0..255 scale is zero mmHg.
inline constexpr std::uint32_t zero_offset = 8;

struct reading {
    std::uint32_t volts;           // 0..2999: the count on a 3000 mV full scale
    std::uint32_t pressure;        // 0..255: the same on a scale of 255
    std::uint32_t pressure_total;  // 0..247 mmHg
};

// raw in 0..65535 (a 16-bit converter result): step 1 gives at most 47,999 and step 2 at
// most 4,080, far inside the rounding's range. Single precision in the order the sensor's
// scale is defined: division first, then multiplication, each step from the whole number
// the step before stored. A sensor slightly below zero (pressure below 8, counts 0..120 at
// 12 bits) reads 0 mmHg rather than a negative or wrapped value.
constexpr reading convert(std::uint32_t raw) {
    reading r{};
    r.volts = round_to_uint32(static_cast<float>(raw) / 4096.0F * 3000.0F);
    r.pressure = round_to_uint32(static_cast<float>(r.volts) / 3000.0F * 255.0F);
    r.pressure_total =
        r.pressure < zero_offset ? 0 : round_to_uint32(static_cast<float>(r.pressure) - 8.0F);
    return r;
}

}  // namespace pressure
