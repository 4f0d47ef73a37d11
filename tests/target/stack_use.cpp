#include "stack_use.hpp"

#include "core_registers.hpp"

namespace stack_use {

namespace {

inline constexpr std::uint32_t pattern = 0x57AC'C0DE;
// Below the stack pointer is free; a few words stay clear all the same.
inline constexpr std::uintptr_t margin = 32;

}  // namespace

void paint(const memory_layout::stack_range& stack) {
    const std::uintptr_t sp = core::stack_pointer();
    const std::uintptr_t limit = stack.holds(sp) ? sp - margin : stack.top;
    // An interrupt may push its frame into the painted part meanwhile; the frame is dead once
    // the handler has returned, so painting over it loses nothing.
    for (auto* word = reinterpret_cast<volatile std::uint32_t*>(stack.bottom);
         memory_layout::address(word) < limit; ++word) {
        *word = pattern;
    }
}

std::uint32_t peak(const memory_layout::stack_range& stack) {
    const auto* word = reinterpret_cast<const volatile std::uint32_t*>(stack.bottom);
    while (memory_layout::address(word) < stack.top && *word == pattern) {
        ++word;
    }
    return static_cast<std::uint32_t>(stack.top - memory_layout::address(word));
}

}  // namespace stack_use
