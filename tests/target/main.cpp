// The image's main procedure: the firmware's start-up code runs it on the main stack with the
// tick started, as it runs the firmware's own.
#include "harness.hpp"
#include "main_stack.hpp"
#include "memory_layout.hpp"
#include "sevrin.hpp"
#include "target_tests.hpp"

void sevrin() {
    target_tests::restart_from_dirty_memory_once();
    main_stack::paint();
    harness::line title;
    title << "sevrin target tests on the emulated Cortex-M4F";
    title.print();

    target_tests::start_up();
    target_tests::pressure_conversion();
    target_tests::reading_lines();
    target_tests::korotkoff_search();
    target_tests::tick_kernel();

    harness::line figure;
    figure << "main stack: peak " << main_stack::peak_use() << " of "
           << memory_layout::main_stack().size() << " bytes (painted, measured on the core)";
    figure.print();
    harness::finish();
}
