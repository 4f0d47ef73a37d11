#pragma once
// The independent watchdog, counting on the LSI oscillator (RM0090 21.4).
#include <cstddef>
#include <cstdint>

#include "board/stm32f429/mmio.hpp"

namespace stm32::registers {

struct iwdg_block {
    mmio::reg32 kr;   // 0x00, write only
    mmio::reg32 pr;   // 0x04, PR[2:0]: divider 4 << PR, up to 256
    mmio::reg32 rlr;  // 0x08, RL[11:0]
    mmio::reg32 sr;   // 0x0C
};
static_assert(offsetof(iwdg_block, kr) == 0x00);
static_assert(offsetof(iwdg_block, pr) == 0x04);
static_assert(offsetof(iwdg_block, rlr) == 0x08);
static_assert(offsetof(iwdg_block, sr) == 0x0C);

// No RCC enable: the block is reachable from reset on.
inline constexpr std::uintptr_t iwdg_address = 0x4000'3000;
inline iwdg_block& iwdg() {
    return mmio::block<iwdg_block>(iwdg_address);
}

namespace iwdg_bits {
inline constexpr std::uint32_t key_start = 0xCCCC;    // also starts the LSI
inline constexpr std::uint32_t key_refresh = 0xAAAA;  // reloads the counter from RLR
inline constexpr std::uint32_t key_unlock = 0x5555;   // lets PR and RLR be written
inline constexpr std::uint32_t reload_max = 0xFFF;
// An update of PR or RLR is under way in the LSI clock domain.
inline constexpr std::uint32_t pvu = mmio::bit(0);
inline constexpr std::uint32_t rvu = mmio::bit(1);
}  // namespace iwdg_bits

}  // namespace stm32::registers
