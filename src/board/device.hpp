#pragma once
// The chip's devices as values: ports, pins and converters, and their clocks.
#include <cstdint>

namespace stm32::device {

// Port index as the chip numbers its GPIO blocks (A = 0 .. K = 10).
enum class gpio_port : std::uint8_t {
    gpio_a,
    gpio_b,
    gpio_c,
    gpio_d,
    gpio_e,
    gpio_f,
    gpio_g,
    gpio_h,
    gpio_i,
    gpio_j,
    gpio_k
};
inline constexpr gpio_port gpio_a = gpio_port::gpio_a;
inline constexpr gpio_port gpio_d = gpio_port::gpio_d;
inline constexpr gpio_port gpio_g = gpio_port::gpio_g;
inline constexpr int gpio_port_count = 11;

// One pin of one port; pin 0..15.
struct gpio_point {
    gpio_port port;
    std::uint8_t pin;
    friend constexpr bool operator==(const gpio_point&, const gpio_point&) = default;
};

constexpr bool is_known(gpio_port port) {
    return static_cast<int>(port) < gpio_port_count;
}
constexpr bool is_known(gpio_point point) {
    return is_known(point.port) && point.pin < 16;
}

inline constexpr gpio_point pa0{gpio_a, 0};    // user button
inline constexpr gpio_point pa5{gpio_a, 5};    // pressure sensor, ADC1 channel 5
inline constexpr gpio_point pd12{gpio_d, 12};  // drive lines of the cuff hardware
inline constexpr gpio_point pd13{gpio_d, 13};
inline constexpr gpio_point pd14{gpio_d, 14};
inline constexpr gpio_point pd15{gpio_d, 15};
inline constexpr gpio_point pg13{gpio_g, 13};  // green LED
inline constexpr gpio_point pg14{gpio_g, 14};  // red LED

// A converter, by its unit number 1..3.
struct analog_to_digital_converter {
    std::uint8_t unit;
    friend constexpr bool operator==(const analog_to_digital_converter&,
                                     const analog_to_digital_converter&) = default;
};
inline constexpr analog_to_digital_converter adc_1{1};

// Each rejects a device it does not know with a fatal error.
void enable_clock(gpio_port port);
void enable_clock(gpio_point point);  // the point's port
void enable_clock(analog_to_digital_converter converter);

// All three converters and their common register back at their reset values.
void reset_all_adc_units();

}  // namespace stm32::device
