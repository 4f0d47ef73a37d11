#pragma once
// The ILI9341's 4-line serial interface (data sheet 7.1.8 .. 7.1.11, 18.3.4): what it makes of a
// frame on the wires, and what of the frame it cannot take. It samples SDA on the rising edges of
// SCL, MSB first, eight bits a byte, while CSX is low; a rise of CSX drops the bits of an
// unfinished byte; D/CX, taken at the byte's last bit (D0), says command (low) or data (high).
#include <cstdint>
#include <vector>

#include "board/level_history.hpp"
#include "chip/complaints.hpp"
#include "chip/spi_frame.hpp"

namespace emu {

struct serial_byte {
    std::uint8_t value;
    bool data;   // D/CX high
    instant at;  // its D0 edge
};

// The bytes the panel takes from frame, and a complaint for each rule of the link it breaks:
// SPI mode 0 (SCL low at idle), MSB first, 8-bit frames, a write clock of 10 MHz or less, CSX low
// through each byte, D/CX steady through each byte.
std::vector<serial_byte> ili9341_bytes_of(const spi_frame& frame, const level_history& csx,
                                          const level_history& dcx, complaints& notes);

}  // namespace emu
