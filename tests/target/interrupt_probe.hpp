#pragma once
// An interrupt taken on purpose, to see the core from inside a handler: EXTI0's entry in the
// firmware's vector table, pended through the NVIC (the emulator pends it there, not through
// EXTI's software trigger).
#include <cstdint>

namespace interrupt_probe {

struct view {
    bool ran = false;
    std::uintptr_t stack_pointer = 0;          // the handler's own
    std::uintptr_t process_stack_pointer = 0;  // the interrupted thread's
    bool kernel_can_delay = true;
};

// Pends the interrupt, waits a bounded while for its handler and returns what it saw.
view take();

}  // namespace interrupt_probe
