#include "interrupt_probe.hpp"

#include "board/stm32f429/cpu.hpp"
#include "board/stm32f429/registers/nvic.hpp"
#include "board/stm32f429/tick_kernel.hpp"
#include "board/stm32f429/user_button.hpp"
#include "core_registers.hpp"

namespace interrupt_probe {

namespace {

struct shared_view {
    volatile bool ran = false;
    volatile std::uintptr_t stack_pointer = 0;
    volatile std::uintptr_t process_stack_pointer = 0;
    volatile bool kernel_can_delay = true;
};
constinit shared_view seen{};

}  // namespace

view take() {
    namespace regs = stm32::registers;
    constexpr unsigned irq = regs::exti0_irq;
    regs::nvic_block& nvic = regs::nvic();
    seen.ran = false;
    nvic.icpr[regs::irq_word(irq)] = regs::irq_bit(irq);
    nvic.iser[regs::irq_word(irq)] = regs::irq_bit(irq);
    nvic.ispr[regs::irq_word(irq)] = regs::irq_bit(irq);
    stm32::cpu::data_barrier();
    stm32::cpu::instruction_barrier();
    // Taken right after the barriers, at the top priority; the loop only bounds a failure.
    for (std::uint32_t loops = 0; loops < 100'000 && !seen.ran; ++loops) {
    }
    nvic.icer[regs::irq_word(irq)] = regs::irq_bit(irq);
    return {seen.ran, seen.stack_pointer, seen.process_stack_pointer, seen.kernel_can_delay};
}

}  // namespace interrupt_probe

// The button's handler slot in the firmware's vector table; the button driver is not in this
// image.
void stm32::user_button::exti0_handler() {
    using interrupt_probe::seen;
    seen.stack_pointer = core::stack_pointer();
    seen.process_stack_pointer = core::process_stack_pointer();
    seen.kernel_can_delay = stm32::tick_kernel::can_delay();
    seen.ran = true;
}
