// The vector table: 16 system entries and the chip's 91 interrupts (RM0090 12.2, table 62).
#include <array>
#include <cstdint>

#include "board/stm32f429/display.hpp"
#include "board/stm32f429/exception_handlers.hpp"
#include "board/stm32f429/registers/nvic.hpp"
#include "board/stm32f429/start_up.hpp"
#include "board/stm32f429/tick_kernel.hpp"
#include "board/stm32f429/user_button.hpp"

// Weak: the display driver defines the real ones; in an image without it (the emulated target
// tests) such an interrupt is as unexpected as any other. A plain branch: the unexpected handler's
// first instructions must find the stack as the interrupt left it.
[[gnu::weak, gnu::naked]] void stm32::display::ltdc_handler() {
    asm("b sevrin_unexpected_interrupt_handler");
}
[[gnu::weak, gnu::naked]] void stm32::display::dma2d_handler() {
    asm("b sevrin_unexpected_interrupt_handler");
}

namespace {

union vector {
    void (*handler)();
    const std::uint32_t* stack_top;
};

inline constexpr std::size_t system_entries = 16;
inline constexpr std::size_t vector_count = system_entries + stm32::registers::irq_count;
static_assert(vector_count == 107);

constexpr std::array<vector, vector_count> make_vector_table() {
    std::array<vector, vector_count> table{};
    for (std::size_t i = 2; i < vector_count; ++i) {
        table[i].handler = stm32::exception_handlers::unexpected_interrupt_handler;
    }
    table[0].stack_top = sevrin_interrupt_stack_top;  // the initial MSP
    table[1].handler = stm32::start_up::sevrin_reset_handler;
    table[2].handler = stm32::exception_handlers::fault_handler;  // NMI
    table[3].handler = stm32::exception_handlers::fault_handler;  // HardFault
    table[4].handler = stm32::exception_handlers::fault_handler;  // MemManage
    table[5].handler = stm32::exception_handlers::fault_handler;  // BusFault
    table[6].handler = stm32::exception_handlers::fault_handler;  // UsageFault
    for (std::size_t i = 7; i <= 10; ++i) {
        table[i].handler = nullptr;  // reserved
    }
    table[13].handler = nullptr;  // reserved
    table[15].handler = stm32::tick_kernel::systick_handler;
    table[system_entries + stm32::registers::exti0_irq].handler = stm32::user_button::exti0_handler;
    table[system_entries + stm32::registers::ltdc_irq].handler = stm32::display::ltdc_handler;
    table[system_entries + stm32::registers::dma2d_irq].handler = stm32::display::dma2d_handler;
    return table;
}

}  // namespace

// First in flash (the linker script's .vector_table); VTOR points here.
extern "C"
    [[gnu::section(".vector_table"), gnu::used]] constinit const std::array<vector, vector_count>
        sevrin_vectors = make_vector_table();
