// The ILI9341 panel switched to RGB mode over SPI5 (RM0090 28.3.3, master mode), once.
#include <array>
#include <cstddef>
#include <cstdint>
#include <span>

#include "board/device.hpp"
#include "board/gpio.hpp"
#include "board/kernel.hpp"
#include "board/stm32f429/display.hpp"
#include "board/stm32f429/registers/gpio.hpp"
#include "board/stm32f429/registers/spi.hpp"

namespace stm32::display {

namespace {

namespace bits = registers::spi_bits;
using device::gpio_point;
using enum device::gpio_port;

inline constexpr gpio_point sck{gpio_f, 7};
inline constexpr gpio_point mosi{gpio_f, 9};
inline constexpr gpio_point panel_select{gpio_c, 2};  // CSX, active low
inline constexpr gpio_point gyro_select{gpio_c, 1};   // the gyro's, on the same bus: kept high
// WRX/DCX: low for a command byte, high for data; the panel samples it only while selected. It is
// also the cuff's motor line: high only around each data byte, for microseconds.
inline constexpr gpio_point data_command = device::pd13;

// Master, software chip select held inactive (SSM, SSI: no mode fault), mode 0, 8 bit, MSB
// first, APB2 90 MHz / 16 = 5.6 MHz (BR 011), within the panel's 10 MHz.
inline constexpr std::uint32_t cr1 = bits::mstr | 0b011U << bits::br_shift | bits::ssm | bits::ssi;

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

// From the panel's data sheet: 5 ms after its reset before the first command, about 200 ms after
// the first memory write, at least 120 ms after sleep out before the next command. Its reset is
// the MCU's, and the kernel clock starts at 0 after that: a reading of 5 ms bounds it.
inline constexpr kernel::clock_reading ready_after_reset =
    kernel::after(0, kernel::milliseconds(5));
inline constexpr std::int32_t after_memory_write_ms = 200;
inline constexpr std::int32_t after_sleep_out_ms = 120;

void send(std::uint8_t byte, bool data) {
    registers::spi_block& spi = registers::spi5();
    if (data) {
        gpio::set(data_command);
    }
    gpio::clear(panel_select);
    spi.dr = byte;
    // RXNE comes with the last bit shifted (full duplex: a byte in for each byte out); BSY clears
    // after its clock edge. Only then may the select and the command/data line change.
    wait_until(spi.sr, bits::rxne, bits::rxne, "panel byte not sent");
    mmio::read_back(spi.dr);
    wait_until(spi.sr, bits::bsy, 0, "panel byte not sent");
    gpio::set(panel_select);
    if (data) {
        gpio::clear(data_command);
    }
}

void send_steps(std::span<const std::uint8_t> s) {
    // Well formed (checked above): every count stays within the span.
    for (std::size_t i = 0; i < s.size(); i += 2U + s[i + 1]) {
        send(s[i], false);
        for (const std::uint8_t data : s.subspan(i + 2, s[i + 1])) {
            send(data, true);
        }
    }
}

// The motor line's bits in its port's registers. Restored as they were, whole: configure_io
// leaves the output type and speed of an input alone, and the set-up makes the line an output.
struct line_bits {
    std::uint32_t moder, otyper, ospeedr, pupdr;
    bool high;
};
inline constexpr unsigned line = data_command.pin;
inline constexpr std::uint32_t one_bit = mmio::bit(line);
inline constexpr std::uint32_t two_bits = mmio::mask(2, 2 * line);

line_bits motor_line_bits() {
    const registers::gpio_block& port = registers::gpio(data_command.port);
    return {port.moder & two_bits, port.otyper & one_bit, port.ospeedr & two_bits,
            port.pupdr & two_bits, (port.odr & one_bit) != 0};
}

void restore(const line_bits& saved) {
    // The level first: an output drives its old level from the moment it is one again; the mode
    // last, as configure_io does.
    if (saved.high) {
        gpio::set(data_command);
    } else {
        gpio::clear(data_command);
    }
    registers::gpio_block& port = registers::gpio(data_command.port);
    port.otyper = (port.otyper & ~one_bit) | saved.otyper;
    port.ospeedr = (port.ospeedr & ~two_bits) | saved.ospeedr;
    port.pupdr = (port.pupdr & ~two_bits) | saved.pupdr;
    port.moder = (port.moder & ~two_bits) | saved.moder;
}

inline constexpr gpio::gpio_port_configuration output{
    .mode = gpio::pin_io_modes::mode_out,
    .resistors = gpio::internal_pin_resistors::floating,
    .output_type = gpio::pin_output_types::push_pull,
    .speed = gpio::pin_output_speeds::speed_25mhz};

}  // namespace

void configure_panel() {
    // The motor line doubles as the command/data line for the length of the set-up: low from
    // before it becomes an output, so that the motor stays off through the waits.
    const line_bits motor_line = motor_line_bits();
    gpio::clear(data_command);
    // High before they become outputs: neither chip sees a select.
    gpio::set(panel_select);
    gpio::set(gyro_select);
    const std::array<gpio_point, 3> outputs{panel_select, gyro_select, data_command};
    gpio::configure_io(outputs, output);
    const std::array<gpio_point, 2> bus{sck, mosi};
    gpio::configure_io(bus, {.mode = gpio::pin_io_modes::mode_af,
                             .speed = gpio::pin_output_speeds::speed_25mhz,
                             .alternate_function = 5});

    registers::spi_block& spi = registers::spi5();
    spi.cr1 = cr1;
    spi.cr1 = cr1 | bits::spe;

    kernel::delay_until(ready_after_reset);
    send_steps(interface_set_up);
    kernel::delay_until(
        kernel::after(kernel::clock(), kernel::milliseconds(after_memory_write_ms)));
    send_steps(gamma_and_sleep_out);
    kernel::delay_until(kernel::after(kernel::clock(), kernel::milliseconds(after_sleep_out_ms)));
    send_steps(display_on);

    restore(motor_line);
}

}  // namespace stm32::display
