// The safe state: the four cuff lines low in one write.
#include "board/safe_state.hpp"

#include <algorithm>

#include "board/common/drive_lines.hpp"
#include "board/stm32f429/registers/gpio.hpp"
#include "board/stm32f429/registers/rcc.hpp"

namespace board {

namespace {

constexpr std::uint32_t reset_bits_of_drive_lines() {
    std::uint32_t bits = 0;
    for (const stm32::device::gpio_point line : drive_lines) {
        bits = bits | stm32::mmio::bit(line.pin + 16U);  // BSRR reset half: BR0..BR15
    }
    return bits;
}
static_assert(reset_bits_of_drive_lines() == 0xF000'0000);
static_assert(std::ranges::all_of(drive_lines, [](stm32::device::gpio_point line) {
    return line.port == stm32::device::gpio_d;
}));
static_assert(stm32::registers::rcc_bits::gpioden ==
              stm32::mmio::bit(stm32::registers::rcc_bits::first_gpio_enable_bit +
                               static_cast<unsigned>(stm32::device::gpio_d)));

}  // namespace

// Registers only, no stack: the fault handlers call it first, on whatever stack is left.
void enter_safe_state() {
    // Nothing turns port D's clock off once it is on, so while it is off the lines are still the
    // inputs they are at reset and drive nothing. A write to the unclocked port would be lost on
    // the chip; a stricter model makes it a bus fault, which in a fault handler would loop.
    if ((stm32::registers::rcc().ahb1enr & stm32::registers::rcc_bits::gpioden) != 0) {
        // BSRR acts on the output latch whatever the pins' mode: a line made an output later
        // starts low.
        stm32::registers::gpio(stm32::device::gpio_d).bsrr = reset_bits_of_drive_lines();
    }
}

}  // namespace board
