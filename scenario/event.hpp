#pragma once
// What happens in a run, as both the simulated and the emulated board report it: the pins the
// firmware drives, the inputs, the converter's reads and the console's puts. The trace, the
// waveform, the summary and the cuff model read these.
#include <cstdint>
#include <string>

#include "board/device.hpp"
#include "board/kernel.hpp"

namespace scenario {

enum class event_kind {
    line_set,       // the firmware set a pin (point)
    line_cleared,   // the firmware cleared a pin, or the safe state drove it low (point)
    input_changed,  // a pin driven from outside changed (point, value 0 or 1)
    adc_read,       // a conversion value was read (value)
    put,            // a console put returned (x, y, text)
    query,          // the button was queried (value 0 or 1)
    press,          // a rising edge on PA0
    fatal,          // the fatal-error indication started (text)
    fault,          // the emulator injected a fault (text: its kind)
    reset,          // the chip restarted (text: the cause)
    delay,          // the image called its kernel delay (until: the wake-up it asked for)
    resume,         // the image's kernel delay returned
    dropped,        // a board's trace lost records here (value: how many)
    end,            // the run ended
};

struct event {
    kernel::clock_reading time = 0;  // 180 MHz ticks since power-up
    event_kind kind = event_kind::fatal;
    stm32::device::gpio_point point{};
    std::uint32_t value = 0;
    std::int32_t x = 0;
    std::int32_t y = 0;
    std::string text{};
    kernel::clock_reading until = 0;  // 180 MHz ticks since power-up
};

}  // namespace scenario
