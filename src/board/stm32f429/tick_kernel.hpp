#pragma once
// The tick kernel's side that the start-up code, the button and the fatal-error path use.
#include <cstdint>

#include "board/kernel.hpp"

namespace stm32::tick_kernel {

// SysTick at the processor clock reloads every 180,000 cycles: one kernel tick a millisecond.
inline constexpr std::uint32_t reload = 179'999;
static_assert(reload + 1 == kernel::ticks_per_millisecond);

struct kernel_state {
    // Kernel ticks since the timer started; written only by the SysTick handler.
    volatile std::uint64_t ticks = 0;
    volatile bool running = false;
    // Inside a protected action, where a delay would never end.
    volatile bool in_protected_action = false;
};
inline constinit kernel_state state{};

// Starts the 1 ms tick; the clock reads 0 then.
void start();

// Whether kernel::delay_until can wait here: the tick runs, this is thread mode with interrupts
// on, and no protected action is open.
bool can_delay();

void systick_handler();

}  // namespace stm32::tick_kernel
