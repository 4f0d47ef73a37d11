#include "board/ili9341.hpp"

#include "board/ili9341_serial.hpp"

namespace emu {

namespace {

constexpr std::uint8_t software_reset_command = 0x01;
constexpr std::uint8_t sleep_in = 0x10;
constexpr std::uint8_t sleep_out = 0x11;
constexpr std::uint8_t display_off = 0x28;
constexpr std::uint8_t display_on = 0x29;
constexpr std::uint8_t pixel_format_set = 0x3A;
constexpr std::uint8_t rgb_signal_control = 0xB0;
constexpr std::uint8_t interface_control = 0xF6;

// Reset values (8.2.33, 8.3.1, 8.3.28; B0h as in the command list, 8.1). A software reset leaves
// the pixel format as it was.
constexpr std::uint8_t rgb_signal_control_at_reset = 0x40;  // RCM 10, the polarities 0
constexpr std::uint8_t interface_control_3_at_reset = 0x00;
constexpr std::uint8_t pixel_format_at_reset = 0x66;  // 18 bits a pixel on both interfaces

// A reset takes 5 ms in sleep-in mode and 120 ms in sleep-out mode (tRT, 15.4 notes 5 and 6), and
// Sleep Out waits 120 ms after any (note 7). Sleep In and Sleep Out want 5 ms before the next
// command and 120 ms before the other one (8.2.11, 8.2.12), a software reset 5 ms, and 120 ms
// before Sleep Out if it came in sleep-out mode (8.2.2). The panel shows a picture once 120 ms
// have passed after Sleep Out.
constexpr duration short_wait = milliseconds(5);
constexpr duration long_wait = milliseconds(120);

// B0h RCM[6:5]; F6h third parameter DM[3:2], RM 1, RIM 0; 3Ah DPI[6:4].
constexpr unsigned rcm(std::uint8_t b0) {
    return (b0 >> 5) & 3U;
}
constexpr unsigned dm(std::uint8_t f6) {
    return (f6 >> 2) & 3U;
}
constexpr bool rm(std::uint8_t f6) {
    return (f6 & 0x02U) != 0;
}
constexpr bool rim(std::uint8_t f6) {
    return (f6 & 0x01U) != 0;
}
constexpr unsigned dpi(std::uint8_t colmod) {
    return (colmod >> 4) & 7U;
}
constexpr unsigned de_mode = 0b10;
constexpr unsigned rgb_interface_mode = 0b01;
constexpr unsigned dpi_16_bits = 0b101;
constexpr unsigned dpi_18_bits = 0b110;

}  // namespace

void ili9341::not_before(earliest& e, instant at, const char* complaint) {
    if (at >= e.at) {
        e = {at, complaint};
    }
}

void ili9341::check(const earliest& e, instant at) {
    if (e.complaint != nullptr && at < e.at) {
        complaints_.add(e.complaint);
    }
}

bool ili9341::in_sleep_out_mode(instant at) const {
    // Entering sleep-in mode takes 120 ms after Sleep In (8.2.11).
    return sleep_out_at_.has_value() || (sleep_in_at_ && at < *sleep_in_at_ + long_wait);
}

void ili9341::reset(instant at) {
    const bool out_of_sleep = in_sleep_out_mode(at);
    any_command_ = {};
    sleep_out_ = {};
    sleep_in_ = {};
    software_reset_ = {};
    if (out_of_sleep) {
        not_before(any_command_, at + long_wait,
                   "ILI9341 command within 120 ms of its reset in sleep-out mode");
    } else {
        not_before(any_command_, at + short_wait, "ILI9341 command within 5 ms of its reset");
    }
    not_before(sleep_out_, at + long_wait, "ILI9341 sleep out within 120 ms of its reset");
    sleep_out_at_.reset();
    sleep_in_at_.reset();
    display_on_ = false;
    current_command_ = 0;
    parameter_index_ = 0;
    rgb_signal_control_ = rgb_signal_control_at_reset;
    interface_control_3_ = interface_control_3_at_reset;
    pixel_format_ = pixel_format_at_reset;
}

void ili9341::software_reset(instant at) {
    const bool out_of_sleep = in_sleep_out_mode(at);
    not_before(any_command_, at + short_wait, "ILI9341 command within 5 ms of a software reset");
    if (out_of_sleep) {
        not_before(sleep_out_, at + long_wait,
                   "ILI9341 sleep out within 120 ms of a software reset in sleep-out mode");
    }
    // It ends in sleep-in mode, entered as after Sleep In.
    sleep_out_at_.reset();
    sleep_in_at_ = out_of_sleep ? std::optional{at} : std::nullopt;
    display_on_ = false;
    rgb_signal_control_ = rgb_signal_control_at_reset;
    interface_control_3_ = interface_control_3_at_reset;
}

void ili9341::receive(const spi_frame& frame, const level_history& csx, const level_history& dcx) {
    for (const serial_byte& b : ili9341_bytes_of(frame, csx, dcx, complaints_)) {
        take(b.value, b.data, b.at);
    }
}

void ili9341::take(std::uint8_t byte, bool data, instant at) {
    bytes_.push_back({at, byte, data});
    if (data) {
        parameter(byte);
    } else {
        command(byte, at);
    }
    check_picture(at);
}

void ili9341::command(std::uint8_t code, instant at) {
    check(any_command_, at);
    current_command_ = code;
    parameter_index_ = 0;
    switch (code) {
        case sleep_out:
            check(sleep_out_, at);
            if (!sleep_out_at_) {  // no effect out of sleep
                sleep_out_at_ = at;
                sleep_in_at_.reset();
                not_before(any_command_, at + short_wait,
                           "ILI9341 command within 5 ms of sleep out");
                not_before(sleep_in_, at + long_wait,
                           "ILI9341 sleep in within 120 ms of sleep out");
                // Not during the sleep-out sequence (8.2.2), which takes 120 ms (8.2.12).
                not_before(software_reset_, at + long_wait,
                           "ILI9341 software reset within 120 ms of sleep out");
            }
            break;
        case sleep_in:
            check(sleep_in_, at);
            if (sleep_out_at_) {  // no effect in sleep
                sleep_out_at_.reset();
                sleep_in_at_ = at;
                not_before(any_command_, at + short_wait,
                           "ILI9341 command within 5 ms of sleep in");
                not_before(sleep_out_, at + long_wait,
                           "ILI9341 sleep out within 120 ms of sleep in");
            }
            break;
        case display_on:
            display_on_ = true;
            break;
        case display_off:
            display_on_ = false;
            break;
        case software_reset_command:
            check(software_reset_, at);
            software_reset(at);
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
    if (current_command_ == pixel_format_set && parameter_index_ == 0) {
        pixel_format_ = value;
    }
    ++parameter_index_;
}

bool ili9341::picture_counts(instant t) const {
    return display_on_ && sleep_out_at_ && t >= *sleep_out_at_ + long_wait;
}

bool ili9341::rgb_settings_fit() const {
    return rcm(rgb_signal_control_) == de_mode && dm(interface_control_3_) == rgb_interface_mode &&
           rm(interface_control_3_) && !rim(interface_control_3_) &&
           dpi(pixel_format_) == dpi_18_bits;
}

void ili9341::check_picture(instant t) {
    if (!picture_counts(t) || rgb_settings_fit()) {
        return;
    }
    // The RGB interface selection (7.2.1, 8.3.28): the board drives VSYNC, HSYNC, DE, DOTCLK and
    // D[17:0], six lines a colour, and the image relies on DE mode.
    if (dm(interface_control_3_) != rgb_interface_mode || !rm(interface_control_3_)) {
        complaints_.add("ILI9341 shows a picture without its RGB input (F6h DM 01, RM 1)");
    }
    if (rcm(rgb_signal_control_) != de_mode) {
        complaints_.add("ILI9341 shows its RGB input outside DE mode (B0h RCM 10)");
    }
    if (rim(interface_control_3_)) {
        complaints_.add(
            "ILI9341 takes 6-bit RGB input, three transfers a pixel (F6h RIM 1), from the board's "
            "18 lines");
    } else if (dpi(pixel_format_) == dpi_16_bits) {
        complaints_.add(
            "ILI9341 takes 16-bit RGB input (3Ah DPI 101), leaving two of the board's 18 lines");
    }
    if (dpi(pixel_format_) != dpi_16_bits && dpi(pixel_format_) != dpi_18_bits) {
        complaints_.add("ILI9341 takes RGB input in a reserved pixel format (3Ah DPI)");
    }
}

bool ili9341::shows_rgb_input(instant t) const {
    return picture_counts(t) && rgb_settings_fit();
}

}  // namespace emu
