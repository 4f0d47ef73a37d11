// The safe state: the four cuff lines low in one write.
#include "board/safe_state.hpp"

#include "board/common/drive_lines.hpp"
#include "board/stm32f429/registers/gpio.hpp"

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
static_assert([] {
    for (const stm32::device::gpio_point line : drive_lines) {
        if (line.port != stm32::device::gpio_d) {
            return false;
        }
    }
    return true;
}());

}  // namespace

void enter_safe_state() {
    // BSRR is write-only and acts on the output latch whatever the pin's mode or the port's
    // clock: a pin configured later starts low; unclocked, the write is lost but the lines are
    // then inputs at reset and drive nothing.
    stm32::registers::gpio(stm32::device::gpio_d).bsrr = reset_bits_of_drive_lines();
}

}  // namespace board
