#pragma once
// The groups of checks, run in this order by the image's main procedure.

namespace target_tests {

// Before anything else, once after power-on: fills .data and .bss with a pattern and resets
// the core, so that the start-up code's copy and clear are seen on memory that needs them.
// Does not return on that first start; returns at once on the second.
void restart_from_dirty_memory_once();

void start_up();
void pressure_conversion();
void reading_lines();
void korotkoff_search();
void tick_kernel();

// The last group: overflows the main stack into its guard; the run ends in the fault handler,
// which platform.cpp's fatal error hands to conclude_expected_fault.
[[noreturn]] void stack_overflow_ends_in_a_fault();
bool fault_was_expected();
[[noreturn]] void conclude_expected_fault(const char* message);

}  // namespace target_tests
