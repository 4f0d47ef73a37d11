// From reset to the main procedure.
#include "board/stm32f429/start_up.hpp"

#include <array>
#include <bit>

#include "board/last_chance_handler.hpp"
#include "board/safe_state.hpp"
#include "board/stm32f429/cpu.hpp"
#include "board/stm32f429/itm_trace.hpp"
#include "board/stm32f429/registers/mpu.hpp"
#include "board/stm32f429/registers/nvic.hpp"
#include "board/stm32f429/registers/scb.hpp"
#include "board/stm32f429/tick_kernel.hpp"
#include "sevrin.hpp"

// The vector table's address, from the linker script.
extern "C" const std::uint32_t sevrin_vector_table[];

namespace stm32::start_up {

namespace {

namespace scb_bits = registers::scb_bits;
namespace mpu_bits = registers::mpu_bits;

// The interrupts whose handlers run at the top priority, with SysTick.
inline constexpr std::array<unsigned, 3> top_priority_irqs{
    registers::exti0_irq, registers::ltdc_irq, registers::dma2d_irq};

void set_top_priority(unsigned irq) {
    // One byte an interrupt, four to a word; irq below 91.
    registers::nvic_block& nvic = registers::nvic();
    const unsigned shift = 8U * (irq % 4U);
    nvic.ipr[irq / 4U] = nvic.ipr[irq / 4U] & ~mmio::mask(8, shift);
}

// Makes the guard below the main procedure's stack an MPU region that no access reaches, not even
// an instruction fetch: running off the stack faults at once (MemManage) instead of overwriting
// what lies below. The handlers' stack needs no region: nothing answers below it.
//
// HardFault and NMI run with the MPU off (HFNMIENA 0): a MemManage fault there, in their own
// stacking or code, would lock the core up. Elsewhere the default memory map holds (PRIVDEFENA;
// everything runs privileged).
void guard_main_stack() {
    registers::mpu_block& mpu = registers::mpu();
    board::check((mpu.type & mpu_bits::type_dregion) != 0, "no memory protection unit");
    const auto start = reinterpret_cast<std::uintptr_t>(sevrin_stack_guard_start);
    const auto size = reinterpret_cast<std::uintptr_t>(sevrin_stack_guard_end) - start;
    // The linker script asserts a power of two of 32 bytes or more, aligned to its size: SIZE is
    // log2(size) - 1, in 4..31.
    const auto size_field = static_cast<std::uint32_t>(std::countr_zero(size)) - 1U;
    mpu.rnr = 0;
    mpu.rbar = start;
    mpu.rasr = mpu_bits::rasr_xn | mpu_bits::rasr_ap_no_access |
               size_field << mpu_bits::rasr_size_shift | mpu_bits::rasr_enable;
    mpu.ctrl = mpu_bits::ctrl_privdefena | mpu_bits::ctrl_enable;
    // The barriers: the region holds for every access after them.
    cpu::data_barrier();
    cpu::instruction_barrier();
}

// Switches thread mode to the main stack (PSP), gives the handlers their whole stack (MSP) and
// runs the main procedure; a return from it ends in a system reset. The function has no frame:
// nothing of the reset path's stack is needed after the switch, so for a debugger it is the
// outermost frame (its return address undefined in the call frame information, as gdb expects).
[[gnu::naked, noreturn]] void enter_main_procedure() {
    asm(".cfi_undefined lr\n\t"
        "ldr r0, =sevrin_main_stack_top\n\t"
        "msr psp, r0\n\t"
        "movs r0, #2\n\t"  // CONTROL.SPSEL: thread mode on PSP
        "msr control, r0\n\t"
        "isb\n\t"
        "ldr r0, =sevrin_interrupt_stack_top\n\t"
        "msr msp, r0\n\t"
        "bl sevrin_run_main_procedure\n\t"
        "bl sevrin_request_system_reset\n\t"
        ".ltorg");
}

}  // namespace

// Plain loops for the copy and the clear below: the compiler would otherwise call memcpy and
// memset, 300 bytes of flash for a few dozen bytes of data.
extern "C" __attribute__((optimize("no-tree-loop-distribute-patterns"))) void
sevrin_reset_handler() {
    registers::scb_block& scb = registers::scb();
    // The FPU first: the code from here on may use it (PM0214 4.6.1). The trace's time counts
    // from the reset on, before the barriers.
    scb.cpacr = scb.cpacr | scb_bits::cpacr_cp10_cp11_full;
    itm_trace::start_cycle_counter();
    cpu::data_barrier();
    cpu::instruction_barrier();

    // Word loops over linker-script bounds, each a whole number of words.
    const std::uint32_t* from = sevrin_data_load;
    for (std::uint32_t* to = sevrin_data_start; to != sevrin_data_end; ++to, ++from) {
        *to = *from;
    }
    for (std::uint32_t* to = sevrin_bss_start; to != sevrin_bss_end; ++to) {
        *to = 0;
    }
    scb.vtor = reinterpret_cast<std::uintptr_t>(sevrin_vector_table);
    // Separate fault handlers instead of all in HardFault; a division by zero is a fault rather
    // than a silent 0.
    scb.shcsr = scb.shcsr | scb_bits::shcsr_memfaultena | scb_bits::shcsr_busfaultena |
                scb_bits::shcsr_usgfaultena;
    scb.ccr = scb.ccr | scb_bits::ccr_div_0_trp;
    guard_main_stack();

    for (void (**constructor)() = sevrin_init_array_start; constructor != sevrin_init_array_end;
         ++constructor) {
        (*constructor)();
    }
    configure_platform();
    enter_main_procedure();
}

extern "C" void sevrin_run_main_procedure() {
    tick_kernel::start();
    registers::scb_block& scb = registers::scb();
    scb.shpr[2] = scb.shpr[2] & ~scb_bits::shpr3_systick;
    for (const unsigned irq : top_priority_irqs) {
        set_top_priority(irq);
    }
    sevrin();
}

extern "C" void sevrin_request_system_reset() {
    board::enter_safe_state();
    registers::scb_block& scb = registers::scb();
    cpu::data_barrier();
    scb.aircr = scb_bits::aircr_vectkey | (scb.aircr & scb_bits::aircr_prigroup) |
                scb_bits::aircr_sysresetreq;
    cpu::data_barrier();
    // The reset follows within a few cycles and ends this loop.
    for (;;) {
    }
}

}  // namespace stm32::start_up
