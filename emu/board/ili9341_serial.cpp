#include "board/ili9341_serial.hpp"

#include <string>

namespace emu {

namespace {

// The shortest whole number of units that lasts ns nanoseconds or more.
constexpr duration at_least_ns(std::uint64_t ns) {
    return (ns * (units_per_second / 1'000'000) + 999) / 1000;
}

// Write timing of the 4-line interface (18.3.4): SCL cycle twc 100 ns (its high and low halves,
// 40 ns each, follow at SPI's even duty), CSX low tcss 40 ns before the first rising edge of SCL
// and, as for reads, tcsh 40 ns after the last, D/CX set up tas 10 ns before and held tah 10 ns
// after.
constexpr duration write_cycle = at_least_ns(100);
constexpr duration chip_select_setup = at_least_ns(40);
constexpr duration chip_select_hold = at_least_ns(40);
constexpr duration data_command_setup = at_least_ns(10);
constexpr duration data_command_hold = at_least_ns(10);
constexpr unsigned bits_a_byte = 8;

void check_link(const spi_frame& frame, complaints& notes) {
    if (frame.cpol || frame.cpha) {
        // SCL stays low when idle and SDA is taken on its rising edge (7.1.9, 18.3.4).
        const int mode = (frame.cpol ? 2 : 0) + (frame.cpha ? 1 : 0);
        notes.add("ILI9341 byte sent in SPI mode " + std::to_string(mode) + "; it takes mode 0");
    }
    if (frame.lsb_first) {
        notes.add("ILI9341 byte sent LSB first");  // "the MSB is transmitted first" (7.1.9)
    }
    if (frame.bits != bits_a_byte) {
        notes.add("ILI9341 byte sent in a 16-bit SPI frame; it takes each as two bytes");
    }
    if (frame.bit_time < write_cycle) {
        notes.add("ILI9341 write clock above 10 MHz");
    }
}

// CSX low and D/CX steady around each byte's rising edges of SCL.
void check_lines(const spi_frame& frame, const level_history& csx, const level_history& dcx,
                 complaints& notes) {
    std::vector<instant> rising;
    for (unsigned k = 0; k < 2 * frame.bits; ++k) {
        if (frame.rising(k)) {
            rising.push_back(frame.edge(k));
        }
    }
    for (std::size_t first = 0; first + bits_a_byte <= rising.size(); first += bits_a_byte) {
        const instant from = rising[first];
        const instant to = rising[first + bits_a_byte - 1];
        const instant selected_from = from > chip_select_setup ? from - chip_select_setup : 0;
        if (!csx.held(false, selected_from, to + chip_select_hold)) {
            notes.add("ILI9341 chip select (CSX) not low through a byte");
        }
        const instant steady_from = from > data_command_setup ? from - data_command_setup : 0;
        if (!dcx.held(dcx.level_at(steady_from), steady_from, to + data_command_hold)) {
            notes.add("ILI9341 D/CX changed during a byte");
        }
    }
}

}  // namespace

std::vector<serial_byte> ili9341_bytes_of(const spi_frame& frame, const level_history& csx,
                                          const level_history& dcx, complaints& notes) {
    check_link(frame, notes);
    check_lines(frame, csx, dcx, notes);
    // In modes 1 and 2 SCL rises just as SDA changes, and beyond 10 MHz SDA's setup and hold are
    // not met: nothing is taken.
    std::vector<serial_byte> bytes;
    if (!frame.samples_on_rising_edges() || frame.bit_time < write_cycle) {
        return bytes;
    }
    unsigned count = 0;
    std::uint8_t shifted = 0;
    for (unsigned k = 0; k < frame.bits; ++k) {
        const instant at = frame.sampling_edge(k);
        const instant since = k == 0 ? at : frame.sampling_edge(k - 1);
        if (!csx.held(false, since, at)) {
            // CSX high in between: the bits of the unfinished byte are dropped (7.1.11).
            count = 0;
            shifted = 0;
            if (csx.level_at(at)) {
                continue;
            }
        }
        shifted =
            static_cast<std::uint8_t>((unsigned{shifted} << 1U) | (frame.bit_on_wire(k) ? 1U : 0U));
        if (++count == bits_a_byte) {
            bytes.push_back({shifted, dcx.level_at(at), at});
            count = 0;
            shifted = 0;
        }
    }
    return bytes;
}

}  // namespace emu
