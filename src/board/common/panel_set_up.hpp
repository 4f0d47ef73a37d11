#pragma once
// The ILI9341 panel's set-up for RGB input: its commands with their data bytes, in the order
// sent, and the waits the panel needs between them (ILI9341 data sheet). The chip sends them
// over SPI5; the simulated display times its first put by them.
#include <array>
#include <cstddef>
#include <cstdint>
#include <span>

#include "board/kernel.hpp"

namespace board::panel {

// Each step: a command, the number of its data bytes (0..15), the data bytes.
template <std::size_t n>
constexpr bool well_formed(const std::array<std::uint8_t, n>& s) {
    std::size_t i = 0;
    while (i + 1 < n) {
        i += 2U + s[i + 1];
    }
    return i == n;
}

// Power, timing and the RGB interface (B0 C2 goes with the controller's polarity bits, all 0),
// then a memory write to start the frame memory.
inline constexpr auto interface_set_up = std::to_array<std::uint8_t>({
    0xCA, 3, 0xC3, 0x08, 0x50,              // not in the data sheet
    0xCF, 3, 0x00, 0xC1, 0x30,              // power control B
    0xED, 4, 0x64, 0x03, 0x12, 0x81,        // power-on sequence
    0xE8, 3, 0x85, 0x00, 0x78,              // driver timing A
    0xCB, 5, 0x39, 0x2C, 0x00, 0x34, 0x02,  // power control A
    0xF7, 1, 0x20,                          // pump ratio
    0xEA, 2, 0x00, 0x00,                    // driver timing B
    0xB1, 2, 0x00, 0x1B,                    // frame rate
    0xB6, 2, 0x0A, 0xA2,                    // display function
    0xC0, 1, 0x10,                          // power control 1
    0xC1, 1, 0x10,                          // power control 2
    0xC5, 2, 0x45, 0x15,                    // VCOM 1
    0xC7, 1, 0x90,                          // VCOM 2
    0x36, 1, 0xC8,                          // memory access
    0xF2, 1, 0x00,                          // 3-gamma off
    0xB0, 1, 0xC2,                          // RGB interface signals
    0xB6, 4, 0x0A, 0xA7, 0x27, 0x04,        // display function
    0x2A, 4, 0x00, 0x00, 0x00, 0xEF,        // columns 0..239
    0x2B, 4, 0x00, 0x00, 0x01, 0x3F,        // pages 0..319
    0xF6, 3, 0x01, 0x00, 0x06,              // interface: RGB, DE mode
    0x2C, 0,                                // memory write
});
// Gamma, then sleep out; a correction's 15 bytes on one line.
// clang-format off
inline constexpr auto gamma_and_sleep_out = std::to_array<std::uint8_t>({
    0x26, 1, 0x01,  // gamma curve 1
    0xE0, 15,       // positive gamma correction
    0x0F, 0x29, 0x24, 0x0C, 0x0E, 0x09, 0x4E, 0x78, 0x3C, 0x09, 0x13, 0x05, 0x17, 0x11, 0x00,
    0xE1, 15,       // negative gamma correction
    0x00, 0x16, 0x1B, 0x04, 0x11, 0x07, 0x31, 0x33, 0x42, 0x05, 0x0C, 0x0A, 0x28, 0x2F, 0x0F,
    0x11, 0,        // sleep out
});
// clang-format on
inline constexpr auto display_on = std::to_array<std::uint8_t>({0x29, 0, 0x2C, 0});
static_assert(well_formed(interface_set_up) && well_formed(gamma_and_sleep_out) &&
              well_formed(display_on));

// Its reset is the MCU's (NRST), and the kernel clock starts at 0 after that: a clock reading
// bounds the wait for its first command, which is tRT (data sheet 15.4) of 5 ms after a reset in
// sleep-in mode and 120 ms after one in sleep-out mode. Only a power-on reset is sure to find it
// in sleep-in mode: after any other (the reset pin, software, a watchdog) it may have been out of
// sleep.
inline constexpr kernel::clock_reading ready_after_power_on =
    kernel::after(0, kernel::milliseconds(5));
inline constexpr kernel::clock_reading ready_after_other_reset =
    kernel::after(0, kernel::milliseconds(120));
// Then about 200 ms after the first memory write, at least 120 ms after sleep out before the next
// command.
inline constexpr std::int32_t after_memory_write_ms = 200;
inline constexpr std::int32_t after_sleep_out_ms = 120;

// Calls send(byte, is_data) for each byte of the steps, in order. Well formed (checked above):
// every count stays within the span.
template <typename Send>
void for_each_byte(std::span<const std::uint8_t> steps, Send&& send) {
    for (std::size_t i = 0; i < steps.size(); i += 2U + steps[i + 1]) {
        send(steps[i], false);
        for (const std::uint8_t data : steps.subspan(i + 2, steps[i + 1])) {
            send(data, true);
        }
    }
}

}  // namespace board::panel
