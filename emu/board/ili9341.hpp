#pragma once
// The ILI9341 panel as the board wires it: its 4-line serial interface on SPI5 (chip select CSX,
// the D/CX line choosing command or data), its reset on the MCU's NRST, and its RGB interface fed
// by the LCD-TFT controller over 18 lines, six a colour. It keeps every byte it took, checks each
// command against the waits its data sheet asks for, and shows the controller's picture only once
// told to take RGB input and to show it, out of sleep (ILI9341 data sheet, 7.2, 8.2, 8.3, 15.4).
#include <cstdint>
#include <optional>
#include <vector>

#include "board/level_history.hpp"
#include "chip/complaints.hpp"
#include "chip/spi_frame.hpp"
#include "core/time.hpp"

namespace emu {

struct panel_byte {
    instant at;
    std::uint8_t value;
    bool data;  // D/CX high
};

class ili9341 {
  public:
    explicit ili9341(complaints& notes) : complaints_{notes} {}

    // NRST: the panel restarts with the chip, in its reset state; it needs longer after a reset
    // that found it out of sleep.
    void reset(instant at);
    // A frame on SPI5, with CSX and D/CX as they were around it.
    void receive(const spi_frame& frame, const level_history& csx, const level_history& dcx);
    // A byte its serial interface took, with the level of D/CX at its last bit.
    void take(std::uint8_t byte, bool data, instant at);

    const std::vector<panel_byte>& bytes() const { return bytes_; }
    // Whether the panel shows what arrives on its RGB interface at t: display on, out of sleep for
    // 120 ms, and set up for the board's RGB wiring (B0h RCM 10; F6h DM 01, RM 1, RIM 0; 3Ah
    // DPI 110).
    bool shows_rgb_input(instant t) const;
    // A complaint if at t the panel shows a picture, but not set up for the board's RGB wiring;
    // checked at each byte and by the board at each new picture.
    void check_picture(instant t);
    // B0h's polarity bits: VSPL 3, HSPL 2, DPL 1, EPL 0.
    std::uint8_t rgb_polarities() const { return rgb_signal_control_ & 0x0FU; }

  private:
    // The earliest a command may come, and what to say if it comes sooner.
    struct earliest {
        instant at = 0;
        const char* complaint = nullptr;
    };
    static void not_before(earliest& e, instant at, const char* complaint);
    void check(const earliest& e, instant at);
    bool in_sleep_out_mode(instant at) const;
    void software_reset(instant at);
    void command(std::uint8_t code, instant at);
    void parameter(std::uint8_t value);
    bool picture_counts(instant t) const;
    bool rgb_settings_fit() const;

    complaints& complaints_;
    std::vector<panel_byte> bytes_;
    earliest any_command_;
    earliest sleep_out_;
    earliest sleep_in_;
    earliest software_reset_;
    std::optional<instant> sleep_out_at_;  // while out of sleep
    std::optional<instant> sleep_in_at_;   // the last sleep in, which takes 120 ms
    bool display_on_ = false;
    std::uint8_t current_command_ = 0;
    unsigned parameter_index_ = 0;
    std::uint8_t rgb_signal_control_ = 0x40;   // B0h: RCM 10
    std::uint8_t interface_control_3_ = 0x00;  // F6h third parameter: DM 00, RM 0, RIM 0
    std::uint8_t pixel_format_ = 0x66;         // 3Ah: DPI 110, DBI 110
};

}  // namespace emu
