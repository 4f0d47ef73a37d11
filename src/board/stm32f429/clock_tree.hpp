#pragma once
// The clock tree: 180 MHz from the 8 MHz crystal, and what the core runs at now.
#include <cstdint>

namespace stm32::clock_tree {

inline constexpr std::uint32_t hsi_hz = 16'000'000;
inline constexpr std::uint32_t hse_hz = 8'000'000;
inline constexpr std::uint32_t sysclk_hz = 180'000'000;

// SYSCLK 180 MHz from the PLL on the crystal with over-drive, AHB 180 MHz, APB1 45 MHz, APB2
// 90 MHz, 5 flash wait states. Any ready flag that does not come is a fatal error.
void configure();

// The core clock the RCC says it runs at: 180 MHz once configure has switched to the PLL, else
// that of the internal or external oscillator. For waits that cannot use the kernel.
std::uint32_t core_clock_hz();

}  // namespace stm32::clock_tree
