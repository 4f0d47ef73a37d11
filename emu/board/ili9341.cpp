#include "board/ili9341.hpp"

namespace emu {

namespace {

constexpr std::uint8_t sleep_out = 0x11;
constexpr std::uint8_t display_off = 0x28;
constexpr std::uint8_t display_on = 0x29;
constexpr std::uint8_t sleep_in = 0x10;
constexpr std::uint8_t software_reset = 0x01;
constexpr std::uint8_t rgb_signal_control = 0xB0;
constexpr std::uint8_t interface_control = 0xF6;

// After a reset the panel takes no command for 5 ms; after sleep out, none for 5 ms either,
// and it shows a picture once 120 ms have passed (data sheet 15.4, and sleep out 8.2.12).
constexpr duration after_reset = milliseconds(5);
constexpr duration after_sleep_out = milliseconds(5);

}  // namespace

void ili9341::reset(instant at) {
    reset_at_ = at;
    awake_since_.reset();
    current_command_ = 0;
    parameter_index_ = 0;
    rgb_signal_control_ = 0x40;
    interface_control_3_ = 0x00;
    display_on_ = false;
}

void ili9341::receive(std::uint8_t byte, bool data, instant at) {
    bytes_.push_back({at, byte, data});
    if (data) {
        parameter(byte);
    } else {
        command(byte, at);
    }
}

void ili9341::command(std::uint8_t code, instant at) {
    if (at < reset_at_ + after_reset) {
        complaints_.add("ILI9341 command within 5 ms of its reset");
    }
    if (awake_since_ && at < *awake_since_ + after_sleep_out) {
        complaints_.add("ILI9341 command within 5 ms of sleep out");
    }
    current_command_ = code;
    parameter_index_ = 0;
    switch (code) {
        case sleep_out:
            awake_since_ = at;
            break;
        case sleep_in:
            awake_since_.reset();
            break;
        case display_on:
            display_on_ = true;
            break;
        case display_off:
            display_on_ = false;
            break;
        case software_reset:
            reset(at);
            break;
        default:
            break;
    }
}

void ili9341::parameter(std::uint8_t value) {
    if (current_command_ == rgb_signal_control && parameter_index_ == 0) {
        rgb_signal_control_ = value;
    }
    if (current_command_ == interface_control && parameter_index_ == 2) {
        interface_control_3_ = value;
    }
    ++parameter_index_;
}

bool ili9341::shows_rgb_input() const {
    const bool de_mode = ((rgb_signal_control_ >> 5) & 3U) == 2;
    const bool rgb_mode =
        (interface_control_3_ & 0x02U) != 0 && ((interface_control_3_ >> 2) & 3U) == 1;
    return de_mode && rgb_mode && awake_since_.has_value() && display_on_;
}

}  // namespace emu
