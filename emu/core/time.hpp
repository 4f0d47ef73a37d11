#pragma once
// Time on the emulated board. The unit is 1/720 MHz: every clock of the board is a whole number
// of units (HSI 16 MHz: 45, HSE 8 MHz: 90, the core at 180 MHz: 4, APB2 90 MHz: 8, the converter
// at 22.5 MHz: 32, the pixel clock 6 MHz: 120, SPI5 at 5.625 MHz: 128, LSI 32 kHz: 22,500).
#include <cstdint>
#include <limits>

namespace emu {

using instant = std::uint64_t;
using duration = std::uint64_t;

inline constexpr std::uint64_t units_per_second = 720'000'000;
inline constexpr instant never = std::numeric_limits<instant>::max();

// The period of a clock of hz; the board's clocks divide 720 MHz exactly.
constexpr duration period_of_hz(std::uint64_t hz) {
    return units_per_second / hz;
}
constexpr duration microseconds(std::uint64_t n) {
    return n * (units_per_second / 1'000'000);
}
constexpr duration milliseconds(std::uint64_t n) {
    return n * (units_per_second / 1'000);
}

// The firmware's own clock counts 180 MHz ticks: four units each.
inline constexpr std::uint64_t units_per_kernel_tick = 4;

}  // namespace emu
