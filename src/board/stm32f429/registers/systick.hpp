#pragma once
// The Cortex-M4 system timer (PM0214 4.5).
#include <cstddef>
#include <cstdint>

#include "board/stm32f429/mmio.hpp"

namespace stm32::registers {

struct systick_block {
    mmio::reg32 csr;    // 0x00
    mmio::reg32 rvr;    // 0x04, 24 bits
    mmio::reg32 cvr;    // 0x08, 24 bits; any write clears it
    mmio::reg32 calib;  // 0x0C
};
static_assert(offsetof(systick_block, csr) == 0x00);
static_assert(offsetof(systick_block, rvr) == 0x04);
static_assert(offsetof(systick_block, cvr) == 0x08);
static_assert(offsetof(systick_block, calib) == 0x0C);

inline constexpr std::uintptr_t systick_address = 0xE000'E010;
inline systick_block& systick() {
    return mmio::block<systick_block>(systick_address);
}

namespace systick_bits {
inline constexpr std::uint32_t enable = mmio::bit(0);
inline constexpr std::uint32_t tickint = mmio::bit(1);
inline constexpr std::uint32_t clksource_processor = mmio::bit(2);
// Set when the counter wraps from 1 to 0; a read of CSR clears it.
inline constexpr std::uint32_t countflag = mmio::bit(16);
inline constexpr std::uint32_t counter = mmio::mask(24, 0);
}  // namespace systick_bits

}  // namespace stm32::registers
