// The simulated board takes only what the chip would take.
#include <gtest/gtest.h>

#include "board/gpio.hpp"
#include "board/safe_state.hpp"
#include "support/sim_run.hpp"

namespace {

using namespace stm32;

const gpio::gpio_port_configuration output{.mode = gpio::pin_io_modes::mode_out,
                                           .speed = gpio::pin_output_speeds::speed_100mhz};

TEST(SimulatedPins, AGroupIsConfiguredPinByPinAndNoOtherPinChanges) {
    sim::world& board = testing_support::fresh_board();
    device::enable_clock(device::gpio_d);
    const std::array<device::gpio_point, 2> group{device::pd12, device::pd15};
    gpio::configure_io(group, output);
    EXPECT_TRUE(board.gpio.pin(device::pd12).configured);
    EXPECT_TRUE(board.gpio.pin(device::pd15).configured);
    EXPECT_FALSE(board.gpio.pin(device::pd13).configured);
    gpio::set(device::pd15);
    EXPECT_TRUE(gpio::is_set(device::pd15));
    EXPECT_FALSE(gpio::is_set(device::pd12));
    gpio::toggle(device::pd15);
    EXPECT_FALSE(gpio::is_set(device::pd15));
}

TEST(SimulatedPins, WhatTheChipWouldNotTakeIsAFatalError) {
    struct misuse_case {
        const char* name;
        void (*act)();
    };
    const misuse_case cases[] = {
        {"configure an unclocked port", [] { gpio::configure_io(device::pd12, output); }},
        {"an unknown port", [] { device::enable_clock(static_cast<device::gpio_port>(11)); }},
        {"pin 16",
         [] {
             device::enable_clock(device::gpio_d);
             gpio::configure_io(device::gpio_point{device::gpio_d, 16}, output);
         }},
        {"alternate function 16",
         [] {
             device::enable_clock(device::gpio_d);
             gpio::configure_io(device::pd12,
                                {.mode = gpio::pin_io_modes::mode_af, .alternate_function = 16});
         }},
        {"set a pin that is not an output",
         [] {
             device::enable_clock(device::gpio_a);
             gpio::configure_io(device::pa5, {.mode = gpio::pin_io_modes::mode_analog});
             gpio::set(device::pa5);
         }},
    };
    for (const auto& c : cases) {
        testing_support::fresh_board();
        EXPECT_THROW(c.act(), sim::fatal_error_stop) << c.name;
    }
}

TEST(SafeState, DrivesTheFourLinesLowWhetherConfiguredOrNot) {
    sim::world& board = testing_support::fresh_board();
    device::enable_clock(device::gpio_d);
    gpio::configure_io(device::pd13, output);
    gpio::set(device::pd13);
    board::enter_safe_state();
    for (const auto line : {device::pd12, device::pd13, device::pd14, device::pd15}) {
        EXPECT_FALSE(board.gpio.pin(line).output_level);
    }
}

}  // namespace
