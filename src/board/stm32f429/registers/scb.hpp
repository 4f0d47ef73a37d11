#pragma once
// System control block of the Cortex-M4, with the coprocessor access register (PM0214 4.4).
#include <cstddef>
#include <cstdint>

#include "board/stm32f429/mmio.hpp"

namespace stm32::registers {

struct scb_block {
    mmio::reg32 cpuid;    // 0x00
    mmio::reg32 icsr;     // 0x04
    mmio::reg32 vtor;     // 0x08
    mmio::reg32 aircr;    // 0x0C
    mmio::reg32 scr;      // 0x10
    mmio::reg32 ccr;      // 0x14
    mmio::reg32 shpr[3];  // 0x18 SHPR1, 0x1C SHPR2, 0x20 SHPR3: one byte a system exception
    mmio::reg32 shcsr;    // 0x24
    mmio::reg32 cfsr;     // 0x28
    mmio::reg32 hfsr;     // 0x2C
    mmio::reg32 dfsr;     // 0x30
    mmio::reg32 mmfar;    // 0x34
    mmio::reg32 bfar;     // 0x38
    mmio::reg32 afsr;     // 0x3C
    mmio::reg32 reserved_40[18];
    mmio::reg32 cpacr;  // 0x88
    mmio::reg32 reserved_8c[28];
    mmio::reg32 demcr;  // 0xFC, the debug exception and monitor control register (ARMv7-M C1.6.5)
};
static_assert(offsetof(scb_block, cpuid) == 0x00);
static_assert(offsetof(scb_block, icsr) == 0x04);
static_assert(offsetof(scb_block, vtor) == 0x08);
static_assert(offsetof(scb_block, aircr) == 0x0C);
static_assert(offsetof(scb_block, scr) == 0x10);
static_assert(offsetof(scb_block, ccr) == 0x14);
static_assert(offsetof(scb_block, shpr) == 0x18);
static_assert(offsetof(scb_block, shcsr) == 0x24);
static_assert(offsetof(scb_block, cfsr) == 0x28);
static_assert(offsetof(scb_block, hfsr) == 0x2C);
static_assert(offsetof(scb_block, dfsr) == 0x30);
static_assert(offsetof(scb_block, mmfar) == 0x34);
static_assert(offsetof(scb_block, bfar) == 0x38);
static_assert(offsetof(scb_block, afsr) == 0x3C);
static_assert(offsetof(scb_block, cpacr) == 0x88);
static_assert(offsetof(scb_block, demcr) == 0xFC);

inline constexpr std::uintptr_t scb_address = 0xE000'ED00;
inline scb_block& scb() {
    return mmio::block<scb_block>(scb_address);
}

namespace scb_bits {
inline constexpr std::uint32_t icsr_pendstset = mmio::bit(26);  // SysTick pending
inline constexpr std::uint32_t aircr_vectkey = 0x05FAU << 16;   // needed for any AIRCR write
inline constexpr std::uint32_t aircr_prigroup = mmio::mask(3, 8);
inline constexpr std::uint32_t aircr_sysresetreq = mmio::bit(2);
inline constexpr std::uint32_t ccr_div_0_trp = mmio::bit(4);
inline constexpr std::uint32_t shcsr_memfaultena = mmio::bit(16);
inline constexpr std::uint32_t shcsr_busfaultena = mmio::bit(17);
inline constexpr std::uint32_t shcsr_usgfaultena = mmio::bit(18);
inline constexpr std::uint32_t cpacr_cp10_cp11_full = mmio::mask(4, 20);  // the FPU
// SHPR3 bits 31:24 hold the SysTick exception's priority.
inline constexpr std::uint32_t shpr3_systick = mmio::mask(8, 24);
}  // namespace scb_bits

}  // namespace stm32::registers
