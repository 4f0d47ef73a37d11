#pragma once
// GPIO ports A..K (RM0090 8.4).
#include <cstddef>
#include <cstdint>

#include "board/device.hpp"
#include "board/stm32f429/mmio.hpp"

namespace stm32::registers {

struct gpio_block {
    mmio::reg32 moder;    // 0x00, 2 bits a pin
    mmio::reg32 otyper;   // 0x04, 1 bit a pin
    mmio::reg32 ospeedr;  // 0x08, 2 bits a pin
    mmio::reg32 pupdr;    // 0x0C, 2 bits a pin
    mmio::reg32 idr;      // 0x10
    mmio::reg32 odr;      // 0x14
    mmio::reg32 bsrr;     // 0x18, set in 15:0, reset in 31:16
    mmio::reg32 lckr;     // 0x1C
    mmio::reg32 afr[2];   // 0x20 AFRL (pins 0..7), 0x24 AFRH (pins 8..15), 4 bits a pin
};
static_assert(offsetof(gpio_block, moder) == 0x00);
static_assert(offsetof(gpio_block, otyper) == 0x04);
static_assert(offsetof(gpio_block, ospeedr) == 0x08);
static_assert(offsetof(gpio_block, pupdr) == 0x0C);
static_assert(offsetof(gpio_block, idr) == 0x10);
static_assert(offsetof(gpio_block, odr) == 0x14);
static_assert(offsetof(gpio_block, bsrr) == 0x18);
static_assert(offsetof(gpio_block, lckr) == 0x1C);
static_assert(offsetof(gpio_block, afr) == 0x20);

inline constexpr std::uintptr_t gpio_a_address = 0x4002'0000;
inline constexpr std::uintptr_t gpio_port_stride = 0x400;

// port is one the chip has (device::is_known): A..K lie at 0x4002_0000..0x4002_2800.
constexpr std::uintptr_t gpio_address(device::gpio_port port) {
    return gpio_a_address + gpio_port_stride * static_cast<std::uintptr_t>(port);
}
inline gpio_block& gpio(device::gpio_port port) {
    return mmio::block<gpio_block>(gpio_address(port));
}

}  // namespace stm32::registers
