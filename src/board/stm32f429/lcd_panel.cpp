// The ILI9341 panel switched to RGB mode over SPI5 (RM0090 28.3.3, master mode), once.
#include <array>
#include <cstddef>
#include <cstdint>
#include <span>

#include "board/common/panel_set_up.hpp"
#include "board/device.hpp"
#include "board/gpio.hpp"
#include "board/kernel.hpp"
#include "board/stm32f429/display.hpp"
#include "board/stm32f429/registers/gpio.hpp"
#include "board/stm32f429/registers/spi.hpp"
#include "board/stm32f429/reset_cause.hpp"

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

void send_steps(std::span<const std::uint8_t> steps) {
    board::panel::for_each_byte(steps, send);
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

    namespace panel = board::panel;
    kernel::delay_until(reset_cause::from_power_on() ? panel::ready_after_power_on
                                                     : panel::ready_after_other_reset);
    send_steps(panel::interface_set_up);
    kernel::delay_for(panel::after_memory_write_ms);
    send_steps(panel::gamma_and_sleep_out);
    kernel::delay_for(panel::after_sleep_out_ms);
    send_steps(panel::display_on);

    restore(motor_line);
}

}  // namespace stm32::display
