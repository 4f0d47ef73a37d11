#pragma once
// Power controller (RM0090 5.4).
#include <cstddef>
#include <cstdint>

#include "board/stm32f429/mmio.hpp"

namespace stm32::registers {

struct pwr_block {
    mmio::reg32 cr;   // 0x00
    mmio::reg32 csr;  // 0x04
};
static_assert(offsetof(pwr_block, cr) == 0x00);
static_assert(offsetof(pwr_block, csr) == 0x04);

inline constexpr std::uintptr_t pwr_address = 0x4000'7000;
inline pwr_block& pwr() {
    return mmio::block<pwr_block>(pwr_address);
}

namespace pwr_bits {
inline constexpr std::uint32_t vos = mmio::mask(2, 14);  // PWR_CR VOS[15:14]
inline constexpr std::uint32_t vos_scale_1 = 0b11U << 14;
inline constexpr std::uint32_t oden = mmio::bit(16);
inline constexpr std::uint32_t odswen = mmio::bit(17);
inline constexpr std::uint32_t odrdy = mmio::bit(16);  // PWR_CSR
inline constexpr std::uint32_t odswrdy = mmio::bit(17);
}  // namespace pwr_bits

}  // namespace stm32::registers
