#pragma once
// The press latch of the user button: what the interrupt raises and the query takes.
#include "board/kernel.hpp"
#include "board/user_button.hpp"

namespace board {

class press_latch {
  public:
    explicit constexpr press_latch(kernel::clock_reading start_time) : start_time_{start_time} {}

    // The interrupt of a pressing edge: it counts only if the pin still reads its pressed level
    // and more than the debounce time has passed since start-up or the previous taken press.
    constexpr void on_edge(bool pin_at_pressed_level, kernel::clock_reading now) {
        if (pin_at_pressed_level && now - start_time_ > debounce) {
            pressed_ = true;
        }
    }

    // The query; the caller makes it one protected action with on_edge.
    constexpr bool take(kernel::clock_reading now) {
        const bool was_pressed = pressed_;
        if (was_pressed) {
            start_time_ = now;
            pressed_ = false;
        }
        return was_pressed;
    }

  private:
    static constexpr kernel::clock_reading debounce =
        static_cast<kernel::clock_reading>(stm32::user_button::debounce_time);
    kernel::clock_reading start_time_;
    bool pressed_ = false;
};

}  // namespace board
