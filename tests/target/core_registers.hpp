#pragma once
// The core's special registers as the checks read them.
#include <cstdint>

namespace core {

inline std::uintptr_t stack_pointer() {
    std::uintptr_t sp = 0;
    asm volatile("mov %0, sp" : "=r"(sp));
    return sp;
}
inline std::uintptr_t main_stack_pointer() {
    std::uintptr_t msp = 0;
    asm volatile("mrs %0, msp" : "=r"(msp));
    return msp;
}
inline std::uintptr_t process_stack_pointer() {
    std::uintptr_t psp = 0;
    asm volatile("mrs %0, psp" : "=r"(psp));
    return psp;
}

// CONTROL: SPSEL (bit 1) puts thread mode on the process stack; FPCA (bit 2) says a floating-point
// context is live, set by the first floating-point instruction the core executes.
inline constexpr std::uint32_t control_spsel = 1U << 1;
inline constexpr std::uint32_t control_fpca = 1U << 2;
inline std::uint32_t control() {
    std::uint32_t value = 0;
    asm volatile("mrs %0, control" : "=r"(value)::"memory");
    return value;
}

}  // namespace core
