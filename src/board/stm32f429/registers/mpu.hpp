#pragma once
// The Cortex-M4's memory protection unit (PM0214's core peripherals; PMSAv7 in the ARMv7-M
// architecture manual).
#include <cstddef>
#include <cstdint>

#include "board/stm32f429/mmio.hpp"

namespace stm32::registers {

struct mpu_block {
    mmio::reg32 type;  // 0x00
    mmio::reg32 ctrl;  // 0x04
    mmio::reg32 rnr;   // 0x08, the region RBAR and RASR show
    mmio::reg32 rbar;  // 0x0C
    mmio::reg32 rasr;  // 0x10
};
static_assert(offsetof(mpu_block, type) == 0x00);
static_assert(offsetof(mpu_block, ctrl) == 0x04);
static_assert(offsetof(mpu_block, rnr) == 0x08);
static_assert(offsetof(mpu_block, rbar) == 0x0C);
static_assert(offsetof(mpu_block, rasr) == 0x10);

inline constexpr std::uintptr_t mpu_address = 0xE000'ED90;
inline mpu_block& mpu() {
    return mmio::block<mpu_block>(mpu_address);
}

namespace mpu_bits {
inline constexpr std::uint32_t type_dregion = mmio::mask(8, 8);  // regions there are; 0: no MPU
inline constexpr std::uint32_t ctrl_enable = mmio::bit(0);
// Privileged accesses outside every region follow the default memory map.
inline constexpr std::uint32_t ctrl_privdefena = mmio::bit(2);
// RASR: ENABLE 0, SIZE[5:1] (2^(SIZE + 1) bytes), SRD[15:8], B 16, C 17, S 18, TEX[21:19],
// AP[26:24], XN 28.
inline constexpr std::uint32_t rasr_enable = mmio::bit(0);
inline constexpr unsigned rasr_size_shift = 1;
inline constexpr std::uint32_t rasr_ap_no_access = 0b000U << 24;
inline constexpr std::uint32_t rasr_xn = mmio::bit(28);
}  // namespace mpu_bits

}  // namespace stm32::registers
