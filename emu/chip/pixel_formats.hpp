#pragma once
// The pixel formats of the LCD-TFT controller's layers (RM0090 16.4.2) and of the DMA2D's
// foreground, background and output (RM0090 11.3.4), read into and written from ARGB 8888.
#include <array>
#include <cstdint>

namespace emu {

enum class pixel_format : std::uint32_t {
    argb8888 = 0,
    rgb888 = 1,
    rgb565 = 2,
    argb1555 = 3,
    argb4444 = 4,
    l8 = 5,
    al44 = 6,
    al88 = 7,
    l4 = 8,  // DMA2D inputs only
    a8 = 9,
    a4 = 10,
};

using colour_table = std::array<std::uint32_t, 256>;  // ARGB 8888 entries

// Bits a pixel: 32, 24, 16, 16, 16, 8, 8, 16, 4, 8, 4.
constexpr unsigned bits_per_pixel(pixel_format f) {
    constexpr std::array<unsigned, 11> bits{32, 24, 16, 16, 16, 8, 8, 16, 4, 8, 4};
    return bits[static_cast<std::size_t>(f)];
}

// A channel of n bits widened to 8 by repeating its top bits.
constexpr std::uint32_t widen(std::uint32_t value, unsigned n) {
    std::uint32_t out = value << (8 - n);
    for (unsigned have = n; have < 8; have += n) {
        out |= (value << (8 - n)) >> have;
    }
    return out & 0xFFU;
}

// The pixel at bytes p (for 4-bit formats, the high nibble when odd is set), as ARGB 8888.
// colour is the DMA2D's fixed colour for A8/A4; the alpha-only formats take it.
inline std::uint32_t read_pixel(pixel_format f, const std::uint8_t* p, bool odd,
                                const colour_table& clut, std::uint32_t colour = 0) {
    const auto byte = [p](unsigned k) { return std::uint32_t{p[k]}; };
    switch (f) {
        case pixel_format::argb8888:
            return byte(0) | byte(1) << 8 | byte(2) << 16 | byte(3) << 24;
        case pixel_format::rgb888:
            return 0xFF00'0000U | byte(0) | byte(1) << 8 | byte(2) << 16;
        case pixel_format::rgb565: {
            const std::uint32_t v = byte(0) | byte(1) << 8;
            return 0xFF00'0000U | widen(v >> 11, 5) << 16 | widen((v >> 5) & 0x3FU, 6) << 8 |
                   widen(v & 0x1FU, 5);
        }
        case pixel_format::argb1555: {
            const std::uint32_t v = byte(0) | byte(1) << 8;
            return ((v & 0x8000U) != 0 ? 0xFF00'0000U : 0U) | widen((v >> 10) & 0x1FU, 5) << 16 |
                   widen((v >> 5) & 0x1FU, 5) << 8 | widen(v & 0x1FU, 5);
        }
        case pixel_format::argb4444: {
            const std::uint32_t v = byte(0) | byte(1) << 8;
            return widen(v >> 12, 4) << 24 | widen((v >> 8) & 0xFU, 4) << 16 |
                   widen((v >> 4) & 0xFU, 4) << 8 | widen(v & 0xFU, 4);
        }
        case pixel_format::l8:
            return clut[byte(0)];
        case pixel_format::al44:
            return widen(byte(0) >> 4, 4) << 24 | (clut[byte(0) & 0xFU] & 0x00FF'FFFFU);
        case pixel_format::al88:
            return byte(1) << 24 | (clut[byte(0)] & 0x00FF'FFFFU);
        case pixel_format::l4:
            return clut[odd ? byte(0) >> 4 : byte(0) & 0xFU];
        case pixel_format::a8:
            return byte(0) << 24 | (colour & 0x00FF'FFFFU);
        case pixel_format::a4:
            return widen(odd ? byte(0) >> 4 : byte(0) & 0xFU, 4) << 24 | (colour & 0x00FF'FFFFU);
    }
    return 0;
}

// ARGB 8888 into an output format (ARGB8888, RGB888, RGB565, ARGB1555, ARGB4444), at p.
inline void write_pixel(pixel_format f, std::uint8_t* p, std::uint32_t argb) {
    const std::uint32_t a = argb >> 24;
    const std::uint32_t r = (argb >> 16) & 0xFFU;
    const std::uint32_t g = (argb >> 8) & 0xFFU;
    const std::uint32_t b = argb & 0xFFU;
    std::uint32_t v = 0;
    unsigned bytes = 2;
    switch (f) {
        case pixel_format::argb8888:
            v = argb;
            bytes = 4;
            break;
        case pixel_format::rgb888:
            v = argb & 0x00FF'FFFFU;
            bytes = 3;
            break;
        case pixel_format::rgb565:
            v = (r >> 3) << 11 | (g >> 2) << 5 | b >> 3;
            break;
        case pixel_format::argb1555:
            v = (a >= 128 ? 0x8000U : 0U) | (r >> 3) << 10 | (g >> 3) << 5 | b >> 3;
            break;
        case pixel_format::argb4444:
            v = (a >> 4) << 12 | (r >> 4) << 8 | (g >> 4) << 4 | b >> 4;
            break;
        default:
            return;
    }
    for (unsigned k = 0; k < bytes; ++k) {
        p[k] = static_cast<std::uint8_t>(v >> (8 * k));
    }
}

// f1 x above + f2 x below, channel by channel, each factor 0..255 standing for 0..1, rounded to
// the nearest and saturated at 255 (as the LTDC's layer blending, RM0090 16.4.2); no alpha.
inline std::uint32_t blend_by_factors(std::uint32_t above, std::uint32_t below, std::uint32_t f1,
                                      std::uint32_t f2) {
    std::uint32_t out = 0;
    for (unsigned shift = 0; shift < 24; shift += 8) {
        const std::uint32_t c =
            (f1 * ((above >> shift) & 0xFFU) + f2 * ((below >> shift) & 0xFFU) + 127) / 255;
        out |= (c > 255 ? 255U : c) << shift;
    }
    return out;
}

// above blended onto below with alpha 0..255: (alpha * above + (255 - alpha) * below) / 255,
// channel by channel; the result is opaque where below is.
inline std::uint32_t blend(std::uint32_t above, std::uint32_t below, std::uint32_t alpha) {
    return blend_by_factors(above, below, alpha, 255 - alpha) | (below & 0xFF00'0000U);
}

}  // namespace emu
