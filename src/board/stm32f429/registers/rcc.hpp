#pragma once
// Reset and clock control (RM0090 7.3, the STM32F42x/43x RCC register map).
#include <cstddef>
#include <cstdint>

#include "board/stm32f429/mmio.hpp"

namespace stm32::registers {

struct rcc_block {
    mmio::reg32 cr;        // 0x00
    mmio::reg32 pllcfgr;   // 0x04
    mmio::reg32 cfgr;      // 0x08
    mmio::reg32 cir;       // 0x0C
    mmio::reg32 ahb1rstr;  // 0x10
    mmio::reg32 ahb2rstr;  // 0x14
    mmio::reg32 ahb3rstr;  // 0x18
    mmio::reg32 reserved_1c;
    mmio::reg32 apb1rstr;  // 0x20
    mmio::reg32 apb2rstr;  // 0x24
    mmio::reg32 reserved_28[2];
    mmio::reg32 ahb1enr;  // 0x30
    mmio::reg32 ahb2enr;  // 0x34
    mmio::reg32 ahb3enr;  // 0x38
    mmio::reg32 reserved_3c;
    mmio::reg32 apb1enr;          // 0x40
    mmio::reg32 apb2enr;          // 0x44
    mmio::reg32 reserved_48[11];  // 0x48..0x70: low-power enables, BDCR
    mmio::reg32 csr;              // 0x74
    mmio::reg32 reserved_78[4];   // 0x78..0x84: SSCGR, PLLI2SCFGR
    mmio::reg32 pllsaicfgr;       // 0x88
    mmio::reg32 dckcfgr;          // 0x8C
};
static_assert(offsetof(rcc_block, cr) == 0x00);
static_assert(offsetof(rcc_block, pllcfgr) == 0x04);
static_assert(offsetof(rcc_block, cfgr) == 0x08);
static_assert(offsetof(rcc_block, cir) == 0x0C);
static_assert(offsetof(rcc_block, ahb1rstr) == 0x10);
static_assert(offsetof(rcc_block, ahb2rstr) == 0x14);
static_assert(offsetof(rcc_block, ahb3rstr) == 0x18);
static_assert(offsetof(rcc_block, apb1rstr) == 0x20);
static_assert(offsetof(rcc_block, apb2rstr) == 0x24);
static_assert(offsetof(rcc_block, ahb1enr) == 0x30);
static_assert(offsetof(rcc_block, ahb2enr) == 0x34);
static_assert(offsetof(rcc_block, ahb3enr) == 0x38);
static_assert(offsetof(rcc_block, apb1enr) == 0x40);
static_assert(offsetof(rcc_block, apb2enr) == 0x44);
static_assert(offsetof(rcc_block, csr) == 0x74);
static_assert(offsetof(rcc_block, pllsaicfgr) == 0x88);
static_assert(offsetof(rcc_block, dckcfgr) == 0x8C);

inline constexpr std::uintptr_t rcc_address = 0x4002'3800;
inline rcc_block& rcc() {
    return mmio::block<rcc_block>(rcc_address);
}

namespace rcc_bits {
// RCC_CR
inline constexpr std::uint32_t hseon = mmio::bit(16);
inline constexpr std::uint32_t hserdy = mmio::bit(17);
inline constexpr std::uint32_t pllon = mmio::bit(24);
inline constexpr std::uint32_t pllrdy = mmio::bit(25);
inline constexpr std::uint32_t pllsaion = mmio::bit(28);
inline constexpr std::uint32_t pllsairdy = mmio::bit(29);

// RCC_PLLCFGR: PLLM[5:0], PLLN[14:6], PLLP[17:16], PLLSRC 22, PLLQ[27:24]; the other bits are
// reserved and keep their reset values.
inline constexpr std::uint32_t pll_fields =
    mmio::mask(6, 0) | mmio::mask(9, 6) | mmio::mask(2, 16) | mmio::bit(22) | mmio::mask(4, 24);

// RCC_PLLSAICFGR (RM0090 7.3.24): PLLSAIN[14:6], PLLSAIQ[27:24], PLLSAIR[30:28]; the other bits
// are reserved and keep their reset values.
inline constexpr std::uint32_t pllsai_fields =
    mmio::mask(9, 6) | mmio::mask(4, 24) | mmio::mask(3, 28);
// RCC_DCKCFGR (RM0090 7.3.25): PLLSAIDIVR[17:16], the LCD clock's divider after PLLSAI's R output.
inline constexpr std::uint32_t pllsaidivr = mmio::mask(2, 16);

// RCC_CFGR: SW[1:0], SWS[3:2], HPRE[7:4], PPRE1[12:10], PPRE2[15:13].
inline constexpr std::uint32_t sw = mmio::mask(2, 0);
inline constexpr std::uint32_t sw_pll = 0b10;
inline constexpr std::uint32_t sws = mmio::mask(2, 2);
inline constexpr std::uint32_t sws_hse = 0b01U << 2;
inline constexpr std::uint32_t sws_pll = 0b10U << 2;
inline constexpr std::uint32_t hpre = mmio::mask(4, 4);
inline constexpr std::uint32_t ppre1 = mmio::mask(3, 10);
inline constexpr std::uint32_t ppre2 = mmio::mask(3, 13);

// RCC_CSR (RM0090 7.3.21): the reset flags BORRSTF 25 .. LPWRRSTF 31, and RMVF, which clears
// them.
inline constexpr std::uint32_t reset_flags = mmio::mask(7, 25);
inline constexpr std::uint32_t porrstf = mmio::bit(27);
inline constexpr std::uint32_t rmvf = mmio::bit(24);

// Enables and resets.
inline constexpr unsigned first_gpio_enable_bit = 0;      // AHB1ENR: GPIOA 0 .. GPIOK 10
inline constexpr std::uint32_t gpioden = mmio::bit(3);    // AHB1ENR
inline constexpr std::uint32_t dma2den = mmio::bit(23);   // AHB1ENR
inline constexpr std::uint32_t pwren = mmio::bit(28);     // APB1ENR
inline constexpr unsigned adc1_enable_bit = 8;            // APB2ENR: ADC1 8, ADC2 9, ADC3 10
inline constexpr std::uint32_t syscfgen = mmio::bit(14);  // APB2ENR
inline constexpr std::uint32_t spi5en = mmio::bit(20);    // APB2ENR
inline constexpr std::uint32_t ltdcen = mmio::bit(26);    // APB2ENR
inline constexpr std::uint32_t adcrst = mmio::bit(8);     // APB2RSTR: all three converters
}  // namespace rcc_bits

}  // namespace stm32::registers
