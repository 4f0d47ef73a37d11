#pragma once
// The reset path, shared by every image built on this start-up code.
//
// The linker script provides the memory regions as symbols (below); the image provides
// start_up::configure_platform (the board's clock set-up, or nothing on an emulated board) and
// the main procedure sevrin().
#include <cstdint>

extern "C" {
// Section bounds and stack tops from the linker script; only their addresses are used.
extern std::uint32_t sevrin_data_load[];   // .data's initial values in flash
extern std::uint32_t sevrin_data_start[];  // .data in RAM, word aligned
extern std::uint32_t sevrin_data_end[];
extern std::uint32_t sevrin_bss_start[];  // .bss, word aligned
extern std::uint32_t sevrin_bss_end[];
// The main procedure's stack (PSP), right above the guard: a power of two of 32 bytes or more,
// aligned to its size, that the start-up code makes an MPU region nothing may access.
extern std::uint32_t sevrin_main_stack_bottom[];
extern std::uint32_t sevrin_main_stack_top[];
extern std::uint32_t sevrin_stack_guard_start[];
extern std::uint32_t sevrin_stack_guard_end[];
// The handlers' stack (MSP), also the reset path's, at the very start of its RAM: below it no
// memory answers.
extern std::uint32_t sevrin_interrupt_stack_bottom[];
extern std::uint32_t sevrin_interrupt_stack_top[];
extern void (*sevrin_init_array_start[])();  // static constructors
extern void (*sevrin_init_array_end[])();
}

namespace stm32::start_up {

// Called once after memory is set up and constructors ran, before the stacks move and the tick
// starts; on the board: the reset cause, the watchdog and the clock tree.
void configure_platform();

// The reset vector.
extern "C" [[noreturn]] void sevrin_reset_handler();

// Runs on the main stack: the tick, the handlers' priorities, then the main procedure.
extern "C" void sevrin_run_main_procedure();
// What follows a main procedure that returned.
extern "C" [[noreturn]] void sevrin_request_system_reset();

}  // namespace stm32::start_up
