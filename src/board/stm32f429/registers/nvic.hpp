#pragma once
// Nested vectored interrupt controller of the Cortex-M4 (PM0214 4.2).
#include <cstddef>
#include <cstdint>

#include "board/stm32f429/mmio.hpp"

namespace stm32::registers {

struct nvic_block {
    mmio::reg32 iser[8];  // 0x000, write 1 to enable
    mmio::reg32 reserved_020[24];
    mmio::reg32 icer[8];  // 0x080, write 1 to disable
    mmio::reg32 reserved_0a0[24];
    mmio::reg32 ispr[8];  // 0x100
    mmio::reg32 reserved_120[24];
    mmio::reg32 icpr[8];  // 0x180, write 1 to clear pending
    mmio::reg32 reserved_1a0[24];
    mmio::reg32 iabr[8];  // 0x200
    mmio::reg32 reserved_220[56];
    mmio::reg32 ipr[60];  // 0x300, one byte an interrupt, priority in its upper 4 bits
};
static_assert(offsetof(nvic_block, iser) == 0x000);
static_assert(offsetof(nvic_block, icer) == 0x080);
static_assert(offsetof(nvic_block, ispr) == 0x100);
static_assert(offsetof(nvic_block, icpr) == 0x180);
static_assert(offsetof(nvic_block, iabr) == 0x200);
static_assert(offsetof(nvic_block, ipr) == 0x300);

inline constexpr std::uintptr_t nvic_address = 0xE000'E100;
inline nvic_block& nvic() {
    return mmio::block<nvic_block>(nvic_address);
}

// The chip's interrupt numbers (RM0090 12.2, vector table).
inline constexpr unsigned irq_count = 91;
inline constexpr unsigned exti0_irq = 6;
inline constexpr unsigned ltdc_irq = 88;  // line and register-reload interrupts
inline constexpr unsigned ltdc_er_irq = 89;
inline constexpr unsigned dma2d_irq = 90;

// irq below irq_count: the word index stays below 3, the byte index below 91.
constexpr std::uint32_t irq_bit(unsigned irq) {
    return std::uint32_t{1} << (irq % 32U);
}
constexpr std::size_t irq_word(unsigned irq) {
    return irq / 32U;
}

}  // namespace stm32::registers
