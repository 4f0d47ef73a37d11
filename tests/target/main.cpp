// The image's main procedure: the firmware's start-up code runs it on the main stack with the
// tick started, as it runs the firmware's own.
#include "harness.hpp"
#include "memory_layout.hpp"
#include "sevrin.hpp"
#include "stack_use.hpp"
#include "target_tests.hpp"

namespace {

void print_peak(const char* name, const memory_layout::stack_range& stack) {
    harness::line figure;
    figure << name << ": peak " << stack_use::peak(stack) << " of " << stack.size()
           << " bytes (painted, measured on the core)";
    figure.print();
}

}  // namespace

void sevrin() {
    target_tests::restart_from_dirty_memory_once();
    stack_use::paint(memory_layout::main_stack());
    stack_use::paint(memory_layout::interrupt_stack());
    harness::line title;
    title << "sevrin target tests on the emulated Cortex-M4F";
    title.print();

    target_tests::start_up();
    target_tests::pressure_conversion();
    target_tests::reading_lines();
    target_tests::korotkoff_search();
    target_tests::tick_kernel();

    print_peak("main stack", memory_layout::main_stack());
    print_peak("interrupt stack", memory_layout::interrupt_stack());
    target_tests::stack_overflow_ends_in_a_fault();
}
