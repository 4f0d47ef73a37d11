#pragma once
// Chrom-ART accelerator (DMA2D), the registers of a foreground-only transfer (RM0090 11.5).
#include <cstddef>
#include <cstdint>

#include "board/stm32f429/mmio.hpp"

namespace stm32::registers {

struct dma2d_block {
    mmio::reg32 cr;       // 0x00
    mmio::reg32 isr;      // 0x04
    mmio::reg32 ifcr;     // 0x08, write 1 to clear
    mmio::reg32 fgmar;    // 0x0C
    mmio::reg32 fgor;     // 0x10
    mmio::reg32 bgmar;    // 0x14
    mmio::reg32 bgor;     // 0x18
    mmio::reg32 fgpfccr;  // 0x1C
    mmio::reg32 fgcolr;   // 0x20
    mmio::reg32 bgpfccr;  // 0x24
    mmio::reg32 bgcolr;   // 0x28
    mmio::reg32 fgcmar;   // 0x2C
    mmio::reg32 bgcmar;   // 0x30
    mmio::reg32 opfccr;   // 0x34
    mmio::reg32 ocolr;    // 0x38
    mmio::reg32 omar;     // 0x3C
    mmio::reg32 oor;      // 0x40
    mmio::reg32 nlr;      // 0x44
};
static_assert(offsetof(dma2d_block, cr) == 0x00);
static_assert(offsetof(dma2d_block, isr) == 0x04);
static_assert(offsetof(dma2d_block, ifcr) == 0x08);
static_assert(offsetof(dma2d_block, fgmar) == 0x0C);
static_assert(offsetof(dma2d_block, fgor) == 0x10);
static_assert(offsetof(dma2d_block, bgmar) == 0x14);
static_assert(offsetof(dma2d_block, bgor) == 0x18);
static_assert(offsetof(dma2d_block, fgpfccr) == 0x1C);
static_assert(offsetof(dma2d_block, fgcolr) == 0x20);
static_assert(offsetof(dma2d_block, bgpfccr) == 0x24);
static_assert(offsetof(dma2d_block, bgcolr) == 0x28);
static_assert(offsetof(dma2d_block, fgcmar) == 0x2C);
static_assert(offsetof(dma2d_block, bgcmar) == 0x30);
static_assert(offsetof(dma2d_block, opfccr) == 0x34);
static_assert(offsetof(dma2d_block, ocolr) == 0x38);
static_assert(offsetof(dma2d_block, omar) == 0x3C);
static_assert(offsetof(dma2d_block, oor) == 0x40);
static_assert(offsetof(dma2d_block, nlr) == 0x44);

// On AHB1 (RM0090 2.3, memory map).
inline constexpr std::uintptr_t dma2d_address = 0x4002'B000;
inline dma2d_block& dma2d() {
    return mmio::block<dma2d_block>(dma2d_address);
}

namespace dma2d_bits {
// CR: MODE[17:16] 00 is memory to memory, foreground only.
inline constexpr std::uint32_t start = mmio::bit(0);
inline constexpr std::uint32_t teie = mmio::bit(8);
inline constexpr std::uint32_t ceie = mmio::bit(13);
inline constexpr std::uint32_t mode = mmio::mask(2, 16);
// ISR and IFCR share the positions.
inline constexpr std::uint32_t transfer_error = mmio::bit(0);
inline constexpr std::uint32_t transfer_complete = mmio::bit(1);
inline constexpr std::uint32_t configuration_error = mmio::bit(5);
// NLR: PL[29:16] pixels a line, NL[15:0] lines.
inline constexpr unsigned pl_shift = 16;
}  // namespace dma2d_bits

}  // namespace stm32::registers
