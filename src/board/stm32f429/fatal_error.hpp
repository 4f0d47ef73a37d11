#pragma once
// The fatal-error path's state.
namespace stm32::fatal_error {

struct fatal_state {
    bool entered = false;
    // What failed, for a debugger: the indication itself shows neither.
    const char* volatile message = nullptr;
    volatile int line = 0;
};
inline constinit fatal_state state{};

}  // namespace stm32::fatal_error
