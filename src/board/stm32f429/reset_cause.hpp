#pragma once
// Why the chip last reset, kept for a debugger: `print/x stm32::reset_cause::flags`.
#include <cstdint>

#include "board/stm32f429/registers/rcc.hpp"

namespace stm32::reset_cause {

// RCC_CSR's reset flags as this run found them (RM0090 7.3.21): BORRSTF 25, PINRSTF 26, PORRSTF
// 27, SFTRSTF 28, IWDGRSTF 29 (the watchdog), WWDGRSTF 30, LPWRRSTF 31. A reset from inside the
// chip may show PINRSTF as well: it drives the reset pin.
inline constinit volatile std::uint32_t flags = 0;

// Keeps the flags and clears them in the RCC, so that the next run sees only its own reset's.
void record();

// Whether this run began with a power-on reset (PORRSTF), after record().
inline bool from_power_on() {
    return (flags & registers::rcc_bits::porrstf) != 0;
}

}  // namespace stm32::reset_cause
