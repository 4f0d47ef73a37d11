#pragma once
// The ILI9341 panel as the board wires it: its serial interface on SPI5 (chip select CSX, the
// D/CX line choosing command or data), its reset on the MCU's NRST, and its RGB interface fed by
// the LCD-TFT controller. It keeps every byte it took, and shows the controller's picture only
// once it is told to take RGB input and to show it (ILI9341 data sheet, 8.2 and 8.3).
#include <cstdint>
#include <optional>
#include <vector>

#include "chip/complaints.hpp"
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

    // NRST: the panel restarts with the chip, in its reset state.
    void reset(instant at);
    // A byte shifted in while CSX is low, with the level of D/CX at its last bit.
    void receive(std::uint8_t byte, bool data, instant at);

    const std::vector<panel_byte>& bytes() const { return bytes_; }
    // Whether the panel shows what arrives on its RGB interface: RGB interface in DE mode
    // (B0h RCM 10), RGB mode selected (F6h: RM 1, DM 01), out of sleep, display on.
    bool shows_rgb_input() const;
    // B0h's polarity bits: VSPL 3, HSPL 2, DPL 1, EPL 0.
    std::uint8_t rgb_polarities() const { return rgb_signal_control_ & 0x0FU; }

  private:
    void command(std::uint8_t code, instant at);
    void parameter(std::uint8_t value);

    complaints& complaints_;
    std::vector<panel_byte> bytes_;
    instant reset_at_ = 0;
    std::optional<instant> awake_since_;
    std::uint8_t current_command_ = 0;
    unsigned parameter_index_ = 0;
    std::uint8_t rgb_signal_control_ = 0x40;   // B0h at reset: RCM 10
    std::uint8_t interface_control_3_ = 0x00;  // F6h third parameter: RM 0, DM 00 (internal)
    bool display_on_ = false;
};

}  // namespace emu
