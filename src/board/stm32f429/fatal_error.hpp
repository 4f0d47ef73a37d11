#pragma once
// The fatal-error path's state and the processor-fault handlers.
namespace stm32::fatal_error {

struct fatal_state {
    bool entered = false;
    // What failed, for a debugger: the indication itself shows neither.
    const char* volatile message = nullptr;
    volatile int line = 0;
};
inline constinit fatal_state state{};

// NMI, HardFault, MemManage, BusFault and UsageFault: the safe state, then the indication.
void fault_handler();

}  // namespace stm32::fatal_error
