#pragma once
// The analog-to-digital converters ADC1..3 and their common registers (RM0090 13.13).
#include <cstddef>
#include <cstdint>

#include "board/stm32f429/mmio.hpp"

namespace stm32::registers {

struct adc_block {
    mmio::reg32 sr;       // 0x00
    mmio::reg32 cr1;      // 0x04
    mmio::reg32 cr2;      // 0x08
    mmio::reg32 smpr[2];  // 0x0C SMPR1 (channels 10..18), 0x10 SMPR2 (channels 0..9)
    mmio::reg32 jofr[4];  // 0x14
    mmio::reg32 htr;      // 0x24
    mmio::reg32 ltr;      // 0x28
    mmio::reg32 sqr[3];   // 0x2C SQR1, 0x30 SQR2, 0x34 SQR3
    mmio::reg32 jsqr;     // 0x38
    mmio::reg32 jdr[4];   // 0x3C
    mmio::reg32 dr;       // 0x4C
};
static_assert(offsetof(adc_block, sr) == 0x00);
static_assert(offsetof(adc_block, cr1) == 0x04);
static_assert(offsetof(adc_block, cr2) == 0x08);
static_assert(offsetof(adc_block, smpr) == 0x0C);
static_assert(offsetof(adc_block, jofr) == 0x14);
static_assert(offsetof(adc_block, htr) == 0x24);
static_assert(offsetof(adc_block, ltr) == 0x28);
static_assert(offsetof(adc_block, sqr) == 0x2C);
static_assert(offsetof(adc_block, jsqr) == 0x38);
static_assert(offsetof(adc_block, jdr) == 0x3C);
static_assert(offsetof(adc_block, dr) == 0x4C);

struct adc_common_block {
    mmio::reg32 csr;  // 0x00
    mmio::reg32 ccr;  // 0x04
    mmio::reg32 cdr;  // 0x08
};
static_assert(offsetof(adc_common_block, csr) == 0x00);
static_assert(offsetof(adc_common_block, ccr) == 0x04);
static_assert(offsetof(adc_common_block, cdr) == 0x08);

inline constexpr std::uintptr_t adc1_address = 0x4001'2000;
inline constexpr std::uintptr_t adc_unit_stride = 0x100;
inline constexpr std::uintptr_t adc_common_address = 0x4001'2300;

// unit in 1..3: ADC1 0x4001_2000, ADC2 0x4001_2100, ADC3 0x4001_2200.
constexpr std::uintptr_t adc_address(std::uint8_t unit) {
    return adc1_address + adc_unit_stride * (static_cast<std::uintptr_t>(unit) - 1U);
}
inline adc_block& adc(std::uint8_t unit) {
    return mmio::block<adc_block>(adc_address(unit));
}
inline adc_common_block& adc_common() {
    return mmio::block<adc_common_block>(adc_common_address);
}

namespace adc_bits {
// CR1
inline constexpr std::uint32_t scan = mmio::bit(8);
inline constexpr std::uint32_t res = mmio::mask(2, 24);
inline constexpr unsigned res_shift = 24;
// CR2
inline constexpr std::uint32_t adon = mmio::bit(0);
inline constexpr std::uint32_t cont = mmio::bit(1);
inline constexpr std::uint32_t eocs = mmio::bit(10);
inline constexpr std::uint32_t align = mmio::bit(11);
inline constexpr unsigned align_shift = 11;
inline constexpr std::uint32_t extsel = mmio::mask(4, 24);
inline constexpr unsigned extsel_shift = 24;
inline constexpr std::uint32_t exten = mmio::mask(2, 28);
inline constexpr unsigned exten_shift = 28;
inline constexpr std::uint32_t swstart = mmio::bit(30);
// SQR1 L[23:20]: sequence length - 1. SQx fields are 5 bits, six to a register from SQR3 up.
inline constexpr std::uint32_t sqr1_l = mmio::mask(4, 20);
inline constexpr unsigned sqr1_l_shift = 20;
// CCR
inline constexpr std::uint32_t multi = mmio::mask(5, 0);
inline constexpr std::uint32_t delay = mmio::mask(4, 8);
inline constexpr unsigned delay_shift = 8;
inline constexpr std::uint32_t dma = mmio::mask(2, 14);
inline constexpr unsigned dma_shift = 14;
inline constexpr std::uint32_t adcpre = mmio::mask(2, 16);
inline constexpr unsigned adcpre_shift = 16;
}  // namespace adc_bits

}  // namespace stm32::registers
