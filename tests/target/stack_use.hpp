#pragma once
// Peak stack use, measured: the free part of a stack is painted with a pattern at the start,
// and what is still painted at the end was never touched.
#include <cstdint>

#include "memory_layout.hpp"

namespace stack_use {

// From the bottom of the stack up to a little below the current stack pointer if it lies in
// that stack, else the whole stack.
void paint(const memory_layout::stack_range& stack);

// Bytes from the top of the stack down to the lowest word no longer holding the pattern.
std::uint32_t peak(const memory_layout::stack_range& stack);

}  // namespace stack_use
