#pragma once
// The core's trace blocks, as far as the image's own trace uses them (ARMv7-M C1.7 the ITM, C1.8
// the DWT; DEMCR is in scb.hpp): the image only reads what a debugger set up, and starts the cycle
// counter.
#include <cstddef>
#include <cstdint>

#include "board/stm32f429/mmio.hpp"

namespace stm32::registers {

struct dwt_block {
    mmio::reg32 ctrl;    // 0x00
    mmio::reg32 cyccnt;  // 0x04
};
static_assert(offsetof(dwt_block, cyccnt) == 0x04);

inline constexpr std::uintptr_t dwt_address = 0xE000'1000;
inline dwt_block& dwt() {
    return mmio::block<dwt_block>(dwt_address);
}

struct itm_block {
    mmio::reg32 stim[32];  // 0x000: a write sends a packet; a read gives FIFOREADY in bit 0
    mmio::reg32 reserved_080[864];
    mmio::reg32 ter;  // 0xE00: stimulus ports 0..31
    mmio::reg32 reserved_e04[31];
    mmio::reg32 tcr;  // 0xE80
};
static_assert(offsetof(itm_block, ter) == 0xE00);
static_assert(offsetof(itm_block, tcr) == 0xE80);

inline constexpr std::uintptr_t itm_address = 0xE000'0000;
inline itm_block& itm() {
    return mmio::block<itm_block>(itm_address);
}

namespace debug_bits {
// DEMCR.TRCENA: the DWT and the ITM work; without it their registers read UNKNOWN values.
inline constexpr std::uint32_t trcena = mmio::bit(24);
inline constexpr std::uint32_t cyccntena = mmio::bit(0);   // DWT_CTRL
inline constexpr std::uint32_t itmena = mmio::bit(0);      // ITM_TCR
inline constexpr std::uint32_t fifo_ready = mmio::bit(0);  // a stimulus port, read
}  // namespace debug_bits

}  // namespace stm32::registers
