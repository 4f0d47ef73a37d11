#include "main_stack.hpp"

#include "core_registers.hpp"
#include "memory_layout.hpp"

namespace main_stack {

namespace {

inline constexpr std::uint32_t pattern = 0x57AC'C0DE;
// Below the stack pointer is free, but a few words stay clear for this function's own use.
inline constexpr std::uintptr_t margin = 32;

}  // namespace

void paint() {
    const std::uintptr_t limit = core::stack_pointer() - margin;
    // An interrupt may push its frame below the stack pointer meanwhile; it is gone again
    // before the loop reaches it, or painted over after it returned.
    for (volatile std::uint32_t* word = target_main_stack_bottom;
         memory_layout::address(word) < limit; ++word) {
        *word = pattern;
    }
}

std::uint32_t peak_use() {
    const memory_layout::stack_range stack = memory_layout::main_stack();
    const volatile std::uint32_t* word = target_main_stack_bottom;
    while (memory_layout::address(word) < stack.top && *word == pattern) {
        ++word;
    }
    return static_cast<std::uint32_t>(stack.top - memory_layout::address(word));
}

}  // namespace main_stack
