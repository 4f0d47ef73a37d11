#pragma once
// Bounds of the image's memory from its linker script, as addresses.
#include <cstdint>

#include "board/stm32f429/start_up.hpp"

namespace memory_layout {

inline std::uintptr_t address(const volatile void* p) {
    return reinterpret_cast<std::uintptr_t>(p);
}

// A full-descending stack: its pointer lies in [bottom, top], at top while it is empty.
struct stack_range {
    std::uintptr_t bottom;
    std::uintptr_t top;
    bool holds(std::uintptr_t sp) const { return sp >= bottom && sp <= top; }
    std::uint32_t size() const { return static_cast<std::uint32_t>(top - bottom); }
};

inline stack_range main_stack() {
    return {address(sevrin_main_stack_bottom), address(sevrin_main_stack_top)};
}
inline stack_range interrupt_stack() {
    return {address(sevrin_interrupt_stack_bottom), address(sevrin_interrupt_stack_top)};
}
// No access reaches it: the MPU region right below the main stack.
inline stack_range main_stack_guard() {
    return {address(sevrin_stack_guard_start), address(sevrin_stack_guard_end)};
}

}  // namespace memory_layout
