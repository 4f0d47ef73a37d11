// The firmware's start-up code on the core: memory set up, constructors run, the FPU on, the
// main procedure and the interrupts each on their own stack.
#include <cstdint>

#include "board/stm32f429/cpu.hpp"
#include "board/stm32f429/registers/scb.hpp"
#include "board/stm32f429/start_up.hpp"
#include "core_registers.hpp"
#include "harness.hpp"
#include "interrupt_probe.hpp"
#include "memory_layout.hpp"
#include "target_tests.hpp"

namespace {

// Written over .data and .bss before the restart; no initial value in the image has it.
inline constexpr std::uint32_t fill = 0xDEAD'F111;
inline constexpr std::uint32_t restart_magic = 0x5E7A'12E5;

// Survives the reset: the start-up code neither loads nor clears .noinit.
[[gnu::section(".noinit")]] volatile std::uint32_t restart_marker;

// Non-static and volatile, so the values checked are the ones in memory, not ones the compiler
// remembers from the initialiser.
volatile std::uint32_t initialised_word = 0x2F61'9C3D;
volatile std::uint32_t zeroed_words[16];

volatile std::uint32_t constructor_runs;
struct counted_at_start_up {
    counted_at_start_up() { constructor_runs = constructor_runs + 1; }
};
counted_at_start_up constructed;

bool restarted = false;

bool region_free_of_fill(const std::uint32_t* begin, const std::uint32_t* end) {
    for (const volatile std::uint32_t* word = begin; word != end; ++word) {
        if (*word == fill) {
            return false;
        }
    }
    return true;
}

}  // namespace

namespace target_tests {

void restart_from_dirty_memory_once() {
    if (restart_marker == restart_magic) {
        restart_marker = 0;
        restarted = true;
        return;
    }
    // Nothing may touch .data or .bss once the fill starts, the tick's handler included.
    stm32::cpu::disable_interrupts();
    for (volatile std::uint32_t* word = sevrin_data_start; word != sevrin_data_end; ++word) {
        *word = fill;
    }
    for (volatile std::uint32_t* word = sevrin_bss_start; word != sevrin_bss_end; ++word) {
        *word = fill;
    }
    restart_marker = restart_magic;
    stm32::start_up::sevrin_request_system_reset();
}

void start_up() {
    // Without the restart the memory checks below would only see the emulator's zeroed RAM.
    harness::check(restarted, "restarted once from memory filled with a pattern");
    harness::check_equal(initialised_word, 0x2F61'9C3D, "initialised global after the copy");
    harness::check(region_free_of_fill(sevrin_data_start, sevrin_data_end),
                   "every word of .data copied");
    harness::check(region_free_of_fill(sevrin_bss_start, sevrin_bss_end),
                   "every word of .bss cleared");
    std::uint32_t nonzero_words = 0;
    for (const volatile std::uint32_t& word : zeroed_words) {
        nonzero_words += word != 0 ? 1U : 0U;
    }
    harness::check_equal(nonzero_words, 0, "zero-initialised global, words not zero");
    // Once, and after the clear: a constructor run before it would have been wiped.
    harness::check_equal(constructor_runs, 1, "static constructor runs");

    const std::uint32_t cpacr = stm32::registers::scb().cpacr;
    harness::check_equal((cpacr >> 20) & 0xFU, 0xF, "CPACR CP10 and CP11 full access");
    volatile float a = 1.5F;
    volatile float b = 2.25F;
    const float product = a * b;
    harness::check(product == 3.375F, "a single-precision multiplication");
    harness::check((core::control() & core::control_fpca) != 0,
                   "floating-point context live after it (the FPU ran it)");

    const memory_layout::stack_range main_stack = memory_layout::main_stack();
    const memory_layout::stack_range interrupt_stack = memory_layout::interrupt_stack();
    harness::check((core::control() & core::control_spsel) != 0,
                   "thread mode on the process stack (CONTROL.SPSEL)");
    harness::check(main_stack.holds(core::stack_pointer()), "main procedure's SP in its stack");
    // Every handler has returned, so the handlers' stack is empty.
    harness::check_equal(core::main_stack_pointer(), interrupt_stack.top,
                         "MSP at the top of the interrupt stack in thread mode");

    const interrupt_probe::view inside = interrupt_probe::take();
    if (harness::check(inside.ran, "pended interrupt taken")) {
        harness::check(interrupt_stack.holds(inside.stack_pointer),
                       "handler's SP in the interrupt stack");
        harness::check(main_stack.holds(inside.process_stack_pointer),
                       "interrupted thread's PSP in the main stack");
    }
}

}  // namespace target_tests
