#pragma once
// LCD-TFT display controller with its first layer (RM0090 16.7).
#include <cstddef>
#include <cstdint>

#include "board/stm32f429/mmio.hpp"

namespace stm32::registers {

// The registers of one layer; layer 1 starts at 0x84, layer 2 (unused) at 0x104.
struct ltdc_layer_block {
    mmio::reg32 cr;     // 0x00
    mmio::reg32 whpcr;  // 0x04
    mmio::reg32 wvpcr;  // 0x08
    mmio::reg32 ckcr;   // 0x0C
    mmio::reg32 pfcr;   // 0x10
    mmio::reg32 cacr;   // 0x14
    mmio::reg32 dccr;   // 0x18
    mmio::reg32 bfcr;   // 0x1C
    mmio::reg32 reserved_20[2];
    mmio::reg32 cfbar;   // 0x28
    mmio::reg32 cfblr;   // 0x2C
    mmio::reg32 cfblnr;  // 0x30
    mmio::reg32 reserved_34[3];
    mmio::reg32 clutwr;  // 0x40, write only
};
static_assert(offsetof(ltdc_layer_block, cr) == 0x00);
static_assert(offsetof(ltdc_layer_block, whpcr) == 0x04);
static_assert(offsetof(ltdc_layer_block, wvpcr) == 0x08);
static_assert(offsetof(ltdc_layer_block, ckcr) == 0x0C);
static_assert(offsetof(ltdc_layer_block, pfcr) == 0x10);
static_assert(offsetof(ltdc_layer_block, cacr) == 0x14);
static_assert(offsetof(ltdc_layer_block, dccr) == 0x18);
static_assert(offsetof(ltdc_layer_block, bfcr) == 0x1C);
static_assert(offsetof(ltdc_layer_block, cfbar) == 0x28);
static_assert(offsetof(ltdc_layer_block, cfblr) == 0x2C);
static_assert(offsetof(ltdc_layer_block, cfblnr) == 0x30);
static_assert(offsetof(ltdc_layer_block, clutwr) == 0x40);

struct ltdc_block {
    mmio::reg32 reserved_00[2];
    mmio::reg32 sscr;  // 0x08
    mmio::reg32 bpcr;  // 0x0C
    mmio::reg32 awcr;  // 0x10
    mmio::reg32 twcr;  // 0x14
    mmio::reg32 gcr;   // 0x18
    mmio::reg32 reserved_1c[2];
    mmio::reg32 srcr;  // 0x24
    mmio::reg32 reserved_28;
    mmio::reg32 bccr;  // 0x2C
    mmio::reg32 reserved_30;
    mmio::reg32 ier;    // 0x34
    mmio::reg32 isr;    // 0x38
    mmio::reg32 icr;    // 0x3C, write 1 to clear
    mmio::reg32 lipcr;  // 0x40
    mmio::reg32 cpsr;   // 0x44
    mmio::reg32 cdsr;   // 0x48
    mmio::reg32 reserved_4c[14];
    ltdc_layer_block layer1;  // 0x84
};
static_assert(offsetof(ltdc_block, sscr) == 0x08);
static_assert(offsetof(ltdc_block, bpcr) == 0x0C);
static_assert(offsetof(ltdc_block, awcr) == 0x10);
static_assert(offsetof(ltdc_block, twcr) == 0x14);
static_assert(offsetof(ltdc_block, gcr) == 0x18);
static_assert(offsetof(ltdc_block, srcr) == 0x24);
static_assert(offsetof(ltdc_block, bccr) == 0x2C);
static_assert(offsetof(ltdc_block, ier) == 0x34);
static_assert(offsetof(ltdc_block, isr) == 0x38);
static_assert(offsetof(ltdc_block, icr) == 0x3C);
static_assert(offsetof(ltdc_block, lipcr) == 0x40);
static_assert(offsetof(ltdc_block, cpsr) == 0x44);
static_assert(offsetof(ltdc_block, cdsr) == 0x48);
static_assert(offsetof(ltdc_block, layer1) == 0x84);
static_assert(offsetof(ltdc_block, layer1) + offsetof(ltdc_layer_block, cfbar) == 0xAC);
static_assert(offsetof(ltdc_block, layer1) + offsetof(ltdc_layer_block, clutwr) == 0xC4);

// On APB2 (RM0090 2.3, memory map).
inline constexpr std::uintptr_t ltdc_address = 0x4001'6800;
inline ltdc_block& ltdc() {
    return mmio::block<ltdc_block>(ltdc_address);
}

namespace ltdc_bits {
// GCR: the polarity bits (0: active low, and the pixel clock not inverted) and the enable. The
// dither widths in GCR[14:4] are read only.
inline constexpr std::uint32_t ltdcen = mmio::bit(0);
inline constexpr std::uint32_t polarities =
    mmio::bit(28) | mmio::bit(29) | mmio::bit(30) | mmio::bit(31);  // PCPOL DEPOL VSPOL HSPOL
// SRCR: both bits are cleared by the hardware once the reload has happened.
inline constexpr std::uint32_t imr = mmio::bit(0);
inline constexpr std::uint32_t vbr = mmio::bit(1);
// IER, ISR and ICR share the positions.
inline constexpr std::uint32_t register_reload = mmio::bit(3);
// Layer CR
inline constexpr std::uint32_t len = mmio::bit(0);
inline constexpr std::uint32_t cluten = mmio::bit(4);
// Layer PFCR
inline constexpr std::uint32_t pixel_format_l8 = 5;
// Layer BFCR: BF1[10:8] 100 = constant alpha, BF2[2:0] 101 = 1 - constant alpha.
inline constexpr std::uint32_t blend_constant_alpha = 0b100U << 8 | 0b101U;
}  // namespace ltdc_bits

}  // namespace stm32::registers
