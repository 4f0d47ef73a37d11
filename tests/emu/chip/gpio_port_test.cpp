// A GPIO port (RM0090 8.3, 8.4): BSRR sets and resets output bits, set winning for a pin in
// both halves; IDR reads the pin's level in every digital mode, alternate functions too (the
// latch where the pin drives, else what drives it from outside, else its pull), 0 for an analog
// pin; the lock key freezes a pin's configuration.
#include "chip/gpio_port.hpp"

#include <gtest/gtest.h>

#include <optional>
#include <vector>

namespace {

using emu::gpio_port;

constexpr std::uint32_t moder = 0x00;
constexpr std::uint32_t otyper = 0x04;
constexpr std::uint32_t pupdr = 0x0C;
constexpr std::uint32_t idr = 0x10;
constexpr std::uint32_t odr = 0x14;
constexpr std::uint32_t bsrr = 0x18;
constexpr std::uint32_t lckr = 0x1C;
constexpr std::uint32_t lckk = 1U << 16;

constexpr int port_c = 2;

TEST(GpioPort, BsrrSetsAndResetsAndSetWinsForThePinInBoth) {
    struct bsrr_case {
        const char* name;
        std::uint32_t odr_before;
        std::uint32_t offset;
        unsigned size;
        std::uint32_t value;
        std::uint32_t odr_after;
    };
    const bsrr_case cases[] = {
        {"set", 0x0000, bsrr, 4, 0x0000'0009, 0x0009},
        {"reset", 0xFFFF, bsrr, 4, 0x8001'0000, 0x7FFE},
        {"set and reset of one pin", 0x0000, bsrr, 4, 0x0001'0001, 0x0001},
        {"set one, reset another", 0x0002, bsrr, 4, 0x0002'0001, 0x0001},
        {"reset by a halfword write to the upper half", 0x00F0, bsrr + 2, 2, 0x0030, 0x00C0},
    };
    for (const bsrr_case& c : cases) {
        SCOPED_TRACE(c.name);
        gpio_port port{port_c};
        port.reset();
        port.write(odr, c.odr_before, 4);
        port.write(c.offset, c.value, c.size);
        EXPECT_EQ(port.read(odr, 4), c.odr_after);
    }
}

TEST(GpioPort, InputDataIsThePinsLevel) {
    enum : std::uint32_t { input = 0, output = 1, alternate = 2, analog = 3 };
    enum : std::uint32_t { no_pull = 0, pull_up = 1, pull_down = 2 };
    struct level_case {
        const char* name;
        std::uint32_t mode;
        bool open_drain;
        std::uint32_t pull;
        bool latch;
        std::optional<bool> outside;
        bool reads;
    };
    const level_case cases[] = {
        {"input driven high", input, false, no_pull, false, true, true},
        {"input driven low over a pull-up", input, false, pull_up, false, false, false},
        {"input with a pull-up", input, false, pull_up, false, std::nullopt, true},
        {"input with a pull-down", input, false, pull_down, false, std::nullopt, false},
        {"push-pull output", output, false, no_pull, true, std::nullopt, true},
        {"push-pull output over a low from outside", output, false, no_pull, true, false, true},
        {"open drain released, pulled up", output, true, pull_up, true, std::nullopt, true},
        {"open drain released, held low outside", output, true, pull_up, true, false, false},
        {"open drain driving low", output, true, pull_up, false, true, false},
        {"alternate function driven high", alternate, false, no_pull, false, true, true},
        {"alternate function with a pull-up", alternate, false, pull_up, false, std::nullopt, true},
        {"alternate function with a pull-down", alternate, false, pull_down, true, std::nullopt,
         false},
        {"analog driven high", analog, false, no_pull, false, true, false},
    };
    constexpr unsigned pin = 7;
    for (const level_case& c : cases) {
        SCOPED_TRACE(c.name);
        gpio_port port{port_c};
        port.reset();
        port.write(moder, c.mode << (2 * pin), 4);
        port.write(otyper, c.open_drain ? 1U << pin : 0U, 4);
        port.write(pupdr, c.pull << (2 * pin), 4);
        port.write(odr, c.latch ? 1U << pin : 0U, 4);
        port.drive_from_outside(pin, c.outside);
        EXPECT_EQ(port.read(idr, 4), c.reads ? 1U << pin : 0U);
        EXPECT_EQ(port.level(pin), c.reads);
    }
}

TEST(GpioPort, TheLockKeyFreezesTheChosenPinsUntilReset) {
    struct step {
        bool write;  // else a read
        std::uint32_t value;
    };
    constexpr std::uint32_t pins = 0x0003;
    struct lock_case {
        const char* name;
        std::vector<step> steps;
        bool locks;
    };
    const lock_case cases[] = {
        {"the key", {{true, lckk | pins}, {true, pins}, {true, lckk | pins}, {false, 0}}, true},
        {"a write for the read",
         {{true, lckk | pins}, {true, pins}, {true, lckk | pins}, {true, pins}, {false, 0}},
         false},
        {"pins changed in the sequence",
         {{true, lckk | pins}, {true, 0x0001}, {true, lckk | pins}, {false, 0}},
         false},
        {"LCKK set twice",
         {{true, lckk | pins}, {true, lckk | pins}, {true, lckk | pins}, {false, 0}},
         false},
    };
    for (const lock_case& c : cases) {
        SCOPED_TRACE(c.name);
        gpio_port port{port_c};
        port.reset();
        for (const step& s : c.steps) {
            if (s.write) {
                port.write(lckr, s.value, 4);
            } else {
                port.read(lckr, 4);
            }
        }
        EXPECT_EQ((port.read(lckr, 4) & lckk) != 0, c.locks);
        port.write(moder, 0x5555'5555, 4);  // every pin an output
        EXPECT_EQ(port.read(moder, 4), c.locks ? 0x5555'5550U : 0x5555'5555U);
        port.write(lckr, 0, 4);  // once locked, LCKR itself holds
        EXPECT_EQ((port.read(lckr, 4) & lckk) != 0, c.locks);

        port.reset();
        port.write(moder, 0x5555'5555, 4);
        EXPECT_EQ(port.read(moder, 4), 0x5555'5555U);
    }
}

}  // namespace
