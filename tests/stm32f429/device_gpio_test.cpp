// Clocks, resets, pins and the safe state, as register writes.
#include <array>
#include <cstdint>

#include "board/common/drive_lines.hpp"
#include "board/device.hpp"
#include "board/gpio.hpp"
#include "board/safe_state.hpp"
#include "board/stm32f429/registers/gpio.hpp"
#include "board/stm32f429/registers/rcc.hpp"
#include "fake_chip.hpp"

namespace {

namespace device = stm32::device;
namespace gpio = stm32::gpio;
using fake::chip_test;
using stm32::registers::gpio_block;
using stm32::registers::rcc;

// Every pin of a port in a state no configuration writes, to see which fields change.
void fill_port(gpio_block& port) {
    port.moder.stored = 0xAAAA'AAAA;
    port.otyper.stored = 0x0000'5555;
    port.ospeedr.stored = 0x5555'5555;
    port.pupdr.stored = 0x5555'5555;
    port.afr[0].stored = 0x7777'7777;
    port.afr[1].stored = 0x7777'7777;
}

std::uint32_t field(std::uint32_t r, unsigned width, unsigned pin) {
    return (r >> (width * pin)) & ((1U << width) - 1U);
}

using ClockTest = chip_test;

TEST_F(ClockTest, PortsAreClockedByTheirBitInAhb1enrAndNothingElseChanges) {
    for (int port = 0; port < device::gpio_port_count; ++port) {
        fake::reset();
        rcc().ahb1enr.stored = 0x0010'0000;  // its reset value: CCM on
        device::enable_clock(static_cast<device::gpio_port>(port));
        EXPECT_EQ(rcc().ahb1enr.stored, 0x0010'0000U | 1U << port) << "port " << port;
    }
}

TEST_F(ClockTest, ConvertersAreClockedByBits8To10OfApb2enr) {
    for (std::uint8_t unit = 1; unit <= 3; ++unit) {
        fake::reset();
        device::enable_clock(device::analog_to_digital_converter{unit});
        EXPECT_EQ(rcc().apb2enr.stored, 1U << (7 + unit)) << "ADC" << int{unit};
    }
}

TEST_F(ClockTest, UnknownDevicesAreFatal) {
    EXPECT_EQ(fake::fatal_message([] { device::enable_clock(device::gpio_port{11}); }),
              "unknown device");
    for (const std::uint8_t unit : {std::uint8_t{0}, std::uint8_t{4}}) {
        fake::reset();
        EXPECT_EQ(fake::fatal_message(
                      [&] { device::enable_clock(device::analog_to_digital_converter{unit}); }),
                  "unknown device");
    }
}

TEST_F(ClockTest, ResettingTheConvertersPulsesAdcrst) {
    rcc().apb2rstr.stored = 0x0000'0010;
    device::reset_all_adc_units();
    EXPECT_EQ(chip_.writes_to(rcc().apb2rstr), (std::vector<std::uint32_t>{0x110, 0x010}));
}

using PinTest = chip_test;

TEST_F(PinTest, DriveLinesBecomePushPullOutputsAt100MhzWithoutPullsAndNoOtherPinChanges) {
    gpio_block& port_d = stm32::registers::gpio(device::gpio_d);
    fill_port(port_d);
    gpio::configure_io(board::drive_lines, {.mode = gpio::pin_io_modes::mode_out,
                                            .resistors = gpio::internal_pin_resistors::floating,
                                            .output_type = gpio::pin_output_types::push_pull,
                                            .speed = gpio::pin_output_speeds::speed_100mhz});
    EXPECT_EQ(port_d.moder.stored, 0x55AA'AAAAU);
    EXPECT_EQ(port_d.otyper.stored, 0x0000'0555U);
    EXPECT_EQ(port_d.ospeedr.stored, 0xFF55'5555U);
    EXPECT_EQ(port_d.pupdr.stored, 0x0055'5555U);
    EXPECT_EQ(port_d.afr[0].stored, 0x7777'7777U);
    EXPECT_EQ(port_d.afr[1].stored, 0x7777'7777U);
}

struct pin_case {
    const char* name;
    device::gpio_point point;
    gpio::gpio_port_configuration config;
    // Expected fields of the pin; -1: unchanged from fill_port.
    int mode, output_type, speed, pull, alternate_function;
};

TEST_F(PinTest, EachModeWritesItsFieldsOnly) {
    using gpio::internal_pin_resistors;
    using gpio::pin_io_modes;
    const std::array<pin_case, 5> cases{{
        {"PA5 analog", device::pa5, {.mode = pin_io_modes::mode_analog}, 3, -1, -1, 0, -1},
        {"PA0 input, pull-down",
         device::pa0,
         {.mode = pin_io_modes::mode_in, .resistors = internal_pin_resistors::pull_down},
         0,
         -1,
         -1,
         2,
         -1},
        {"PB3 open-drain output",
         {device::gpio_port::gpio_b, 3},
         {.mode = pin_io_modes::mode_out,
          .output_type = gpio::pin_output_types::open_drain,
          .speed = gpio::pin_output_speeds::speed_25mhz},
         1,
         1,
         1,
         0,
         -1},
        {"PF7 AF5 (AFRL)",
         {device::gpio_port::gpio_f, 7},
         {.mode = pin_io_modes::mode_af,
          .speed = gpio::pin_output_speeds::speed_50mhz,
          .alternate_function = 5},
         2,
         0,
         2,
         0,
         5},
        {"PD14 AF12 pull-up (AFRH)",
         device::pd14,
         {.mode = pin_io_modes::mode_af,
          .resistors = internal_pin_resistors::pull_up,
          .speed = gpio::pin_output_speeds::speed_100mhz,
          .alternate_function = 12},
         2,
         0,
         3,
         1,
         12},
    }};
    for (const pin_case& c : cases) {
        fake::reset();
        gpio_block& port = stm32::registers::gpio(c.point.port);
        fill_port(port);
        gpio::configure_io(c.point, c.config);
        const unsigned pin = c.point.pin;
        const auto expect_field = [&](std::uint32_t r, unsigned width, int expected,
                                      std::uint32_t before, const char* what) {
            const std::uint32_t others = ~(((1U << width) - 1U) << (width * pin));
            EXPECT_EQ(r & others, before & others) << c.name << ": other pins' " << what;
            const std::uint32_t want =
                expected < 0 ? field(before, width, pin) : static_cast<std::uint32_t>(expected);
            EXPECT_EQ(field(r, width, pin), want) << c.name << ": " << what;
        };
        expect_field(port.moder.stored, 2, c.mode, 0xAAAA'AAAA, "mode");
        expect_field(port.otyper.stored, 1, c.output_type, 0x0000'5555, "output type");
        expect_field(port.ospeedr.stored, 2, c.speed, 0x5555'5555, "speed");
        expect_field(port.pupdr.stored, 2, c.pull, 0x5555'5555, "pull");
        const std::uint32_t afr = pin < 8 ? port.afr[0].stored : port.afr[1].stored;
        const std::uint32_t af = (afr >> (4 * (pin % 8))) & 0xFU;
        EXPECT_EQ(af,
                  c.alternate_function < 0 ? 7U : static_cast<std::uint32_t>(c.alternate_function))
            << c.name << ": alternate function";
        EXPECT_EQ(pin < 8 ? port.afr[1].stored : port.afr[0].stored, 0x7777'7777U) << c.name;
        // The mode goes last, once the output stage is set.
        EXPECT_EQ(chip_.written_addresses().back(), fake::address_of(port.moder)) << c.name;
    }
}

TEST_F(PinTest, BadPinsAndAlternateFunctionsAreFatal) {
    EXPECT_EQ(fake::fatal_message([] {
                  gpio::configure_io({device::gpio_a, 16}, {});
              }),
              "unknown pin");
    fake::reset();
    EXPECT_EQ(fake::fatal_message([] {
                  gpio::configure_io(
                      device::pa5, {.mode = gpio::pin_io_modes::mode_af, .alternate_function = 16});
              }),
              "alternate function above 15");
}

TEST_F(PinTest, SetAndClearAreOneBsrrWriteEach) {
    struct drive_case {
        device::gpio_point point;
        bool high;
        std::uint32_t bsrr;
    };
    const std::array<drive_case, 4> cases{{{device::pd12, true, 1U << 12},
                                           {device::pd15, false, 1U << 31},
                                           {device::pg14, true, 1U << 14},
                                           {device::pa0, false, 1U << 16}}};
    for (const drive_case& c : cases) {
        fake::reset();
        if (c.high) {
            gpio::set(c.point);
        } else {
            gpio::clear(c.point);
        }
        const gpio_block& port = stm32::registers::gpio(c.point.port);
        ASSERT_EQ(chip_.log.size(), 1U);
        EXPECT_EQ(chip_.writes_to(port.bsrr), (std::vector<std::uint32_t>{c.bsrr}));
    }
}

TEST_F(PinTest, ToggleInvertsTheOutputLatchAndIsSetReadsTheInput) {
    gpio_block& port_g = stm32::registers::gpio(device::gpio_g);
    port_g.odr.stored = 1U << 14;
    gpio::toggle(device::pg14);
    port_g.odr.stored = 0;
    gpio::toggle(device::pg14);
    EXPECT_EQ(chip_.writes_to(port_g.bsrr), (std::vector<std::uint32_t>{1U << 30, 1U << 14}));

    gpio_block& port_a = stm32::registers::gpio(device::gpio_a);
    port_a.odr.stored = 1U;  // the output latch does not count for an input
    port_a.idr.stored = 0;
    EXPECT_FALSE(gpio::is_set(device::pa0));
    port_a.idr.stored = 1U;
    EXPECT_TRUE(gpio::is_set(device::pa0));
}

using SafeStateTest = chip_test;

TEST_F(SafeStateTest, IsOneBsrrWriteResettingPd12ToPd15OnceThePortIsClocked) {
    stm32::registers::rcc().ahb1enr.stored = 1U << 20 | 1U << 3;  // CCM RAM, port D
    board::enter_safe_state();
    ASSERT_EQ(chip_.log.size(), 1U);
    EXPECT_EQ(chip_.writes_to(stm32::registers::gpio(device::gpio_d).bsrr),
              (std::vector<std::uint32_t>{0xF000'0000}));

    // Before the port's clock is on (a start-up fault) its pins are inputs as at reset: no access
    // at all, which a model would take for a bus fault.
    fake::reset();
    stm32::registers::rcc().ahb1enr.stored = ~(1U << 3);
    board::enter_safe_state();
    EXPECT_TRUE(chip_.log.empty());
}

}  // namespace
