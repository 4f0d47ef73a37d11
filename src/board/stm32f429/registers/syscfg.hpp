#pragma once
// System configuration controller (RM0090 9.2).
#include <cstddef>
#include <cstdint>

#include "board/stm32f429/mmio.hpp"

namespace stm32::registers {

struct syscfg_block {
    mmio::reg32 memrmp;     // 0x00
    mmio::reg32 pmc;        // 0x04
    mmio::reg32 exticr[4];  // 0x08 EXTICR1 .. 0x14 EXTICR4, 4 bits a line: the port index
};
static_assert(offsetof(syscfg_block, memrmp) == 0x00);
static_assert(offsetof(syscfg_block, pmc) == 0x04);
static_assert(offsetof(syscfg_block, exticr) == 0x08);

inline constexpr std::uintptr_t syscfg_address = 0x4001'3800;
inline syscfg_block& syscfg() {
    return mmio::block<syscfg_block>(syscfg_address);
}

}  // namespace stm32::registers
