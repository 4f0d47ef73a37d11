#pragma once
// The independent watchdog: started in the reset path, refreshed where the main procedure shows
// progress (a kernel delay, a finished console put) and by the fatal-error indication. Any other
// hang, lockup or interrupt storm resets the chip.
#include <cstdint>

namespace stm32::watchdog {

// LSI cycles in one watchdog period: divider 32, reload value 511. The LSI runs at 17..47 kHz
// (32 kHz typical, datasheet), so a period lasts 0.35..0.96 s, typically 0.51 s: as short as
// keeps clear of the longest gap between two refreshes, 255 ms (a recording delay, a conversion
// and a put that waits its four frames), at the fastest LSI. It bounds how long a lockup or a
// hang leaves the pump as it was.
inline constexpr std::uint32_t divider = 32;
inline constexpr std::uint32_t reload = 511;
inline constexpr std::uint32_t period_lsi_cycles = divider * (reload + 1);
static_assert(period_lsi_cycles == 16'384);

// Starts the count, then sets the period; a fatal error if the settings are not taken.
void start();

// Starts the period afresh.
void refresh();

}  // namespace stm32::watchdog
