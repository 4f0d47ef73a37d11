#pragma once
// Serial peripheral interface, SPI mode only (RM0090 28.5).
#include <cstddef>
#include <cstdint>

#include "board/stm32f429/mmio.hpp"

namespace stm32::registers {

struct spi_block {
    mmio::reg32 cr1;      // 0x00
    mmio::reg32 cr2;      // 0x04
    mmio::reg32 sr;       // 0x08
    mmio::reg32 dr;       // 0x0C
    mmio::reg32 crcpr;    // 0x10
    mmio::reg32 rxcrcr;   // 0x14
    mmio::reg32 txcrcr;   // 0x18
    mmio::reg32 i2scfgr;  // 0x1C
    mmio::reg32 i2spr;    // 0x20
};
static_assert(offsetof(spi_block, cr1) == 0x00);
static_assert(offsetof(spi_block, cr2) == 0x04);
static_assert(offsetof(spi_block, sr) == 0x08);
static_assert(offsetof(spi_block, dr) == 0x0C);
static_assert(offsetof(spi_block, crcpr) == 0x10);
static_assert(offsetof(spi_block, rxcrcr) == 0x14);
static_assert(offsetof(spi_block, txcrcr) == 0x18);
static_assert(offsetof(spi_block, i2scfgr) == 0x1C);
static_assert(offsetof(spi_block, i2spr) == 0x20);

// On APB2 (RM0090 2.3, memory map).
inline constexpr std::uintptr_t spi5_address = 0x4001'5000;
inline spi_block& spi5() {
    return mmio::block<spi_block>(spi5_address);
}

namespace spi_bits {
// CR1. CPHA 0 and CPOL 0 (mode 0), DFF 0 (8 bit) and LSBFIRST 0 (MSB first) are the zeros.
inline constexpr std::uint32_t mstr = mmio::bit(2);
inline constexpr unsigned br_shift = 3;  // BR[5:3]: f_PCLK / 2^(BR + 1)
inline constexpr std::uint32_t spe = mmio::bit(6);
inline constexpr std::uint32_t ssi = mmio::bit(8);
inline constexpr std::uint32_t ssm = mmio::bit(9);
// SR
inline constexpr std::uint32_t rxne = mmio::bit(0);
inline constexpr std::uint32_t txe = mmio::bit(1);
inline constexpr std::uint32_t bsy = mmio::bit(7);
}  // namespace spi_bits

}  // namespace stm32::registers
