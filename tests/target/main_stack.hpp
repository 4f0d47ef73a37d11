#pragma once
// The main procedure's peak stack use, measured: the free part of its stack is painted with a
// pattern at the start, and what is still painted at the end was never touched.
#include <cstdint>

namespace main_stack {

// From the bottom of the stack up to a little below the caller's frame.
void paint();

// Bytes from the top of the stack down to the lowest word no longer holding the pattern.
std::uint32_t peak_use();

}  // namespace main_stack
