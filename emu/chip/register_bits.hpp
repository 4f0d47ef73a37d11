#pragma once
// Small helpers for the register models.
#include <cstdint>

namespace emu {

constexpr std::uint32_t bit(unsigned n) {
    return std::uint32_t{1} << n;
}
constexpr std::uint32_t field(std::uint32_t value, unsigned shift, unsigned width) {
    return (value >> shift) & ((std::uint32_t{1} << width) - 1U);
}
constexpr bool is_set(std::uint32_t value, unsigned n) {
    return (value & bit(n)) != 0;
}

}  // namespace emu
