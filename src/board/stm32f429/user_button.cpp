// The user button: PA0 through EXTI line 0 (RM0090 9.2.3, 12.3) and its press latch.
#include "board/user_button.hpp"

#include "board/device.hpp"
#include "board/gpio.hpp"
#include "board/last_chance_handler.hpp"
#include "board/stm32f429/cpu.hpp"
#include "board/stm32f429/itm_trace.hpp"
#include "board/stm32f429/registers/exti.hpp"
#include "board/stm32f429/registers/nvic.hpp"
#include "board/stm32f429/registers/rcc.hpp"
#include "board/stm32f429/registers/syscfg.hpp"
#include "board/stm32f429/tick_kernel.hpp"
#include "board/stm32f429/user_button.hpp"

namespace stm32::user_button {

namespace {

inline constexpr std::uint32_t line_0 = mmio::bit(0);
// EXTICR1[3:0] names the port of line 0; 0 is port A.
inline constexpr std::uint32_t exticr1_line_0 = mmio::mask(4, 0);
inline constexpr std::uint32_t port_a = 0;

void enable_syscfg_clock() {
    registers::rcc_block& rcc = registers::rcc();
    rcc.apb2enr = rcc.apb2enr | registers::rcc_bits::syscfgen;
    mmio::read_back(rcc.apb2enr);
}

}  // namespace

void initialize(bool use_rising_edge) {
    board::check(!state.initialized, "button initialised twice");
    device::enable_clock(device::pa0);
    gpio::configure_io(device::pa0,
                       {.mode = gpio::pin_io_modes::mode_in,
                        .resistors = use_rising_edge ? gpio::internal_pin_resistors::pull_down
                                                     : gpio::internal_pin_resistors::pull_up});
    state.use_rising_edge = use_rising_edge;

    enable_syscfg_clock();
    registers::syscfg_block& syscfg = registers::syscfg();
    syscfg.exticr[0] = (syscfg.exticr[0] & ~exticr1_line_0) | port_a;

    registers::exti_block& exti = registers::exti();
    // With a debugger's trace blocks on, the other edge too: the trace shows both of PA0's edges,
    // the latch takes only the pressing one.
    const std::uint32_t other_edge = itm_trace::on() ? line_0 : 0U;
    if (use_rising_edge) {
        exti.ftsr = (exti.ftsr & ~line_0) | other_edge;
        exti.rtsr = exti.rtsr | line_0;
    } else {
        exti.rtsr = (exti.rtsr & ~line_0) | other_edge;
        exti.ftsr = exti.ftsr | line_0;
    }
    exti.pr = line_0;  // no edge from before counts
    exti.imr = exti.imr | line_0;

    registers::nvic_block& nvic = registers::nvic();
    constexpr unsigned irq = registers::exti0_irq;
    nvic.icpr[registers::irq_word(irq)] = registers::irq_bit(irq);
    state.initialized = true;
    nvic.iser[registers::irq_word(irq)] = registers::irq_bit(irq);
}

bool has_been_pressed() {
    board::check(state.initialized, "button not initialised");
    registers::nvic_block& nvic = registers::nvic();
    constexpr unsigned irq = registers::exti0_irq;
    tick_kernel::state.in_protected_action = true;
    nvic.icer[registers::irq_word(irq)] = registers::irq_bit(irq);
    // The mask takes effect only once the write has completed and the pipeline is refetched:
    // without both barriers a pending edge could still enter between here and the take.
    cpu::data_barrier();
    cpu::instruction_barrier();
    const bool pressed = state.latch.take(kernel::clock());
    // The latch's writes stay before the unmask.
    cpu::data_barrier();
    nvic.iser[registers::irq_word(irq)] = registers::irq_bit(irq);
    tick_kernel::state.in_protected_action = false;
    if (itm_trace::on()) [[unlikely]] {
        itm_trace::event(itm_trace::kind::query, static_cast<std::uint32_t>(pressed));
    }
    return pressed;
}

void exti0_handler() {
    registers::exti().pr = line_0;
    // The clear must reach EXTI before the handler returns, or the line would pend again.
    cpu::data_barrier();
    const bool high = gpio::is_set(device::pa0);
    // The writer's own test of the port: an edge comes seldom.
    static_assert(static_cast<std::uint32_t>(itm_trace::kind::release) ==
                  static_cast<std::uint32_t>(itm_trace::kind::press) + 1U);
    itm_trace::event(static_cast<itm_trace::kind>(
                         static_cast<std::uint32_t>(itm_trace::kind::press) + (high ? 0U : 1U)),
                     0);
    state.latch.on_edge(high == state.use_rising_edge, kernel::clock());
}

}  // namespace stm32::user_button
