#pragma once
// External interrupt/event controller (RM0090 12.3).
#include <cstddef>
#include <cstdint>

#include "board/stm32f429/mmio.hpp"

namespace stm32::registers {

struct exti_block {
    mmio::reg32 imr;    // 0x00
    mmio::reg32 emr;    // 0x04
    mmio::reg32 rtsr;   // 0x08
    mmio::reg32 ftsr;   // 0x0C
    mmio::reg32 swier;  // 0x10
    mmio::reg32 pr;     // 0x14, write 1 to clear
};
static_assert(offsetof(exti_block, imr) == 0x00);
static_assert(offsetof(exti_block, emr) == 0x04);
static_assert(offsetof(exti_block, rtsr) == 0x08);
static_assert(offsetof(exti_block, ftsr) == 0x0C);
static_assert(offsetof(exti_block, swier) == 0x10);
static_assert(offsetof(exti_block, pr) == 0x14);

inline constexpr std::uintptr_t exti_address = 0x4001'3C00;
inline exti_block& exti() {
    return mmio::block<exti_block>(exti_address);
}

}  // namespace stm32::registers
