#pragma once
// Flash interface: only the access control register (RM0090 3.9).
#include <cstddef>
#include <cstdint>

#include "board/stm32f429/mmio.hpp"

namespace stm32::registers {

struct flash_block {
    mmio::reg32 acr;  // 0x00
};
static_assert(offsetof(flash_block, acr) == 0x00);

inline constexpr std::uintptr_t flash_address = 0x4002'3C00;
inline flash_block& flash() {
    return mmio::block<flash_block>(flash_address);
}

namespace flash_bits {
inline constexpr std::uint32_t latency = mmio::mask(4, 0);
inline constexpr std::uint32_t prften = mmio::bit(8);
inline constexpr std::uint32_t icen = mmio::bit(9);
inline constexpr std::uint32_t dcen = mmio::bit(10);
}  // namespace flash_bits

}  // namespace stm32::registers
