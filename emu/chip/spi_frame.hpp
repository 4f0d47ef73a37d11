#pragma once
// A frame as an SPI master puts it on the wire (RM0090 28.3.1, 28.5.1): SCK idles at CPOL and
// makes two edges a bit, the first half a bit after the frame's first bit is on MOSI. With CPHA 0
// the first edge of each bit captures it and the second shifts the next one out; with CPHA 1 the
// first edge shifts a bit out and the second captures it. The last edge puts SCK back at idle.
#include <cstdint>

#include "core/time.hpp"

namespace emu {

struct spi_frame {
    std::uint16_t value = 0;  // as written to DR; an 8-bit frame is its low byte
    unsigned bits = 8;        // 8 or 16 (DFF)
    bool lsb_first = false;   // LSBFIRST
    bool cpol = false;        // SCK's level at idle
    bool cpha = false;
    instant start = 0;      // the first bit on MOSI, SCK still idle
    duration bit_time = 0;  // one SCK period, 2^(BR+1) periods of PCLK: even

    // SCK's k-th edge, k in 0 .. 2 bits - 1.
    instant edge(unsigned k) const { return start + (k + 1) * (bit_time / 2); }
    // Whether that edge takes SCK high: the even edges with CPOL 0, the odd ones with CPOL 1.
    bool rising(unsigned k) const { return (k % 2 == 0) != cpol; }
    // The edge on which the k-th bit on the wire is captured, k in 0 .. bits - 1.
    instant sampling_edge(unsigned k) const { return edge(2 * k + (cpha ? 1U : 0U)); }
    // The last edge: the frame is off the wire.
    instant end() const { return edge(2 * bits - 1); }
    // Whether SCK rises on the sampling edges (modes 0 and 3); in modes 1 and 2 it rises where
    // MOSI changes.
    bool samples_on_rising_edges() const { return cpol == cpha; }
    // The k-th bit on the wire, k in 0 .. bits - 1.
    bool bit_on_wire(unsigned k) const {
        const unsigned n = lsb_first ? k : bits - 1 - k;
        return ((value >> n) & 1U) != 0;
    }
};

}  // namespace emu
