#include "chip/ltdc.hpp"

#include <algorithm>
#include <cstring>
#include <string>
#include <utility>

#include "chip/register_bits.hpp"

namespace emu {

namespace {

constexpr std::uint32_t sscr = 0x08;
constexpr std::uint32_t bpcr = 0x0C;
constexpr std::uint32_t awcr = 0x10;
constexpr std::uint32_t twcr = 0x14;
constexpr std::uint32_t gcr = 0x18;
constexpr std::uint32_t srcr = 0x24;
constexpr std::uint32_t bccr = 0x2C;
constexpr std::uint32_t ier = 0x34;
constexpr std::uint32_t isr = 0x38;
constexpr std::uint32_t icr = 0x3C;
constexpr std::uint32_t lipcr = 0x40;
constexpr std::uint32_t cpsr = 0x44;
constexpr std::uint32_t cdsr = 0x48;
constexpr std::uint32_t first_layer = 0x84;
constexpr std::uint32_t layer_stride = 0x80;
constexpr std::uint32_t clutwr = 0x40;  // within a layer

constexpr std::uint32_t gcr_at_reset = 0x0000'2220;  // dither widths, read-only
constexpr std::uint32_t gcr_writable = 0xF001'0001U;
constexpr unsigned ltdcen = 0;
constexpr std::uint32_t imr = bit(0);
constexpr std::uint32_t vbr = bit(1);
// ISR / IER / ICR: line, FIFO underrun, transfer error, register reload.
constexpr std::uint32_t lif = bit(0);
constexpr std::uint32_t fuif = bit(1);
constexpr std::uint32_t terrif = bit(2);
constexpr std::uint32_t rrif = bit(3);
// Layer CR
constexpr unsigned len = 0;
constexpr unsigned cluten = 4;

// 12-bit horizontal and 11-bit vertical fields of the timing registers.
std::uint32_t horizontal(std::uint32_t r) {
    return field(r, 16, 12);
}
std::uint32_t vertical(std::uint32_t r) {
    return field(r, 0, 11);
}

}  // namespace

void ltdc::reset() {
    picture_changes();
    core_.events().cancel(reload_event_);
    sscr_ = bpcr_ = awcr_ = twcr_ = srcr_ = bccr_ = ier_ = isr_ = lipcr_ = 0;
    gcr_ = gcr_at_reset;
    layers_ = {};
    counting_ = false;
    update_requests();
}

bool ltdc::running() const {
    return counting_;
}

duration ltdc::pixel_period() const {
    const std::uint64_t hz = clocks_.lcd_clock_hz();
    return hz == 0 ? 0 : period_of_hz(hz);
}

duration ltdc::frame_length() const {
    return (std::uint64_t{horizontal(twcr_)} + 1) * (std::uint64_t{vertical(twcr_)} + 1) * pixel_;
}

void ltdc::clock_changed() {
    const bool should_count = is_set(gcr_, ltdcen) && pixel_period() != 0;
    if (should_count != counting_) {
        picture_changes();
    }
    if (should_count && (!counting_ || pixel_ != pixel_period())) {
        // The counters start from the top of the frame when the controller starts.
        counting_ = true;
        frames_from_ = core_.now();
        pixel_ = pixel_period();
    } else if (!should_count && counting_) {
        counting_ = false;
        core_.events().cancel(reload_event_);
    }
    if (counting_ && (srcr_ & vbr) != 0 && !core_.events().scheduled(reload_event_)) {
        reload_event_ = core_.events().schedule(next_blanking_after(core_.now()),
                                                [this](instant at) { reload(at); });
    }
}

// Vertical blanking begins with the first line after the active area (AAH + 1).
instant ltdc::next_blanking_after(instant t) const {
    const duration line = (std::uint64_t{horizontal(twcr_)} + 1) * pixel_;
    const instant first = frames_from_ + (std::uint64_t{vertical(awcr_)} + 1) * line;
    const duration frame = frame_length();
    if (t < first) {
        return first;
    }
    return first + ((t - first) / frame + 1) * frame;
}

void ltdc::reload(instant at) {
    reload_event_ = 0;
    for (layer& l : layers_) {
        l.shadow = l.written;
    }
    srcr_ = 0;
    if (!reload_interrupt_broken_) {
        isr_ |= rrif;
    }
    update_requests();
    for (const auto& observer : reload_observers_) {
        observer(at);
    }
}

void ltdc::update_requests() {
    const std::uint32_t active = isr_ & ier_;
    core_.exceptions().set_irq_line(irq, (active & (lif | rrif)) != 0);
    core_.exceptions().set_irq_line(error_irq, (active & (fuif | terrif)) != 0);
}

std::uint32_t* ltdc::layer_register(layer_registers& r, std::uint32_t offset) {
    switch (offset) {
        case 0x00:
            return &r.cr;
        case 0x04:
            return &r.whpcr;
        case 0x08:
            return &r.wvpcr;
        case 0x0C:
            return &r.ckcr;
        case 0x10:
            return &r.pfcr;
        case 0x14:
            return &r.cacr;
        case 0x18:
            return &r.dccr;
        case 0x1C:
            return &r.bfcr;
        case 0x28:
            return &r.cfbar;
        case 0x2C:
            return &r.cfblr;
        case 0x30:
            return &r.cfblnr;
        default:
            return nullptr;
    }
}

std::uint32_t ltdc::read(std::uint32_t offset, unsigned size) {
    const std::uint32_t word_offset = offset & ~3U;
    std::uint32_t value = 0;
    if (word_offset >= first_layer && word_offset < first_layer + 2 * layer_stride) {
        layer& l = layers_[(word_offset - first_layer) / layer_stride];
        const std::uint32_t* r =
            layer_register(l.written, (word_offset - first_layer) % layer_stride);
        return lanes_of_word(r != nullptr ? *r : 0U, offset, size);
    }
    switch (word_offset) {
        case sscr:
            value = sscr_;
            break;
        case bpcr:
            value = bpcr_;
            break;
        case awcr:
            value = awcr_;
            break;
        case twcr:
            value = twcr_;
            break;
        case gcr:
            value = gcr_;
            break;
        case srcr:
            value = srcr_;
            break;
        case bccr:
            value = bccr_;
            break;
        case ier:
            value = ier_;
            break;
        case isr:
            value = isr_;
            break;
        case lipcr:
            value = lipcr_;
            break;
        case cpsr:
        case cdsr: {
            if (!counting_) {
                break;
            }
            const duration line = (std::uint64_t{horizontal(twcr_)} + 1) * pixel_;
            const duration into = (core_.now() - frames_from_) % frame_length();
            const auto y = static_cast<std::uint32_t>(into / line);
            const auto x = static_cast<std::uint32_t>((into % line) / pixel_);
            if (word_offset == cpsr) {
                value = x << 16 | y;
            } else {
                // VDES, HDES, VSYNCS, HSYNCS as levels of "in the area".
                const bool vde = y > vertical(bpcr_) && y <= vertical(awcr_);
                const bool hde = x > horizontal(bpcr_) && x <= horizontal(awcr_);
                value = (vde ? bit(0) : 0U) | (hde ? bit(1) : 0U) |
                        (y <= vertical(sscr_) ? bit(2) : 0U) |
                        (x <= horizontal(sscr_) ? bit(3) : 0U);
            }
            break;
        }
        default:
            break;
    }
    return lanes_of_word(value, offset, size);
}

void ltdc::write(std::uint32_t offset, std::uint32_t value, unsigned size) {
    const std::uint32_t word_offset = offset & ~3U;
    const std::uint32_t v = merge_into_word(read(word_offset, 4), offset, value, size);
    if (word_offset >= first_layer && word_offset < first_layer + 2 * layer_stride) {
        layer& l = layers_[(word_offset - first_layer) / layer_stride];
        const std::uint32_t within = (word_offset - first_layer) % layer_stride;
        if (within == clutwr) {
            // CLUTADD[31:24] and RGB: into the layer's table at once.
            picture_changes();
            l.clut[v >> 24] = 0xFF00'0000U | (v & 0x00FF'FFFFU);
        } else if (std::uint32_t* r = layer_register(l.written, within)) {
            *r = v;
        }
        return;
    }
    switch (word_offset) {
        case sscr:
            sscr_ = v & 0x0FFF'07FFU;
            break;
        case bpcr:
            picture_changes();
            bpcr_ = v & 0x0FFF'07FFU;
            break;
        case awcr:
            awcr_ = v & 0x0FFF'07FFU;
            break;
        case twcr:
            twcr_ = v & 0x0FFF'07FFU;
            break;
        case gcr:
            gcr_ = (gcr_ & ~gcr_writable) | (v & gcr_writable);
            clock_changed();
            break;
        case srcr:
            if ((v & imr) != 0) {
                reload(core_.now());
            } else if ((v & vbr) != 0) {
                srcr_ |= vbr;
                clock_changed();  // schedules the reload at the next blanking
            }
            break;
        case bccr:
            picture_changes();
            bccr_ = v & 0x00FF'FFFFU;
            break;
        case ier:
            ier_ = v & 0xFU;
            update_requests();
            break;
        case icr:
            isr_ &= ~(v & 0xFU);
            update_requests();
            break;
        case lipcr:
            lipcr_ = v & 0x7FFU;
            break;
        default:
            break;
    }
}

bool ltdc::reserved_blend(const layer_registers& r) {
    // BC = BF1 x C + BF2 x Cs (RM0090 16.7.21): BF1 is CA (100) or PA x CA (110), BF2 1 - CA
    // (101) or 1 - PA x CA (111); the other codes are reserved.
    const std::uint32_t bf1 = field(r.bfcr, 8, 3);
    const std::uint32_t bf2 = field(r.bfcr, 0, 3);
    return (bf1 != 4 && bf1 != 6) || (bf2 != 5 && bf2 != 7);
}

std::uint64_t ltdc::layer_extent(const layer_registers& r) {
    const std::uint32_t pitch = field(r.cfblr, 16, 13);
    const std::uint32_t line_bytes = field(r.cfblr, 0, 13) - 3;  // CFBLL is the length + 3
    const std::uint32_t lines = field(r.cfblnr, 0, 11);
    return std::uint64_t{pitch} * (lines > 0 ? lines - 1 : 0) + line_bytes;
}

const std::uint8_t* ltdc::layer_memory(const layer_registers& r) const {
    const std::uint64_t extent = layer_extent(r);
    return extent > 0 ? bus_.master_readable(r.cfbar, static_cast<std::uint32_t>(extent)) : nullptr;
}

void ltdc::check_layers() {
    if (!counting_) {
        return;  // the controller sends nothing
    }
    for (unsigned k = 0; k < layers_.size(); ++k) {
        const layer_registers& r = layers_[k].shadow;
        if (reserved_blend(r)) {
            complaints_.add("LTDC layer " + std::to_string(k + 1) + " blends by a reserved factor");
            continue;
        }
        if (is_set(r.cr, len) && layer_memory(r) == nullptr) {
            // The controller's master cannot fetch the buffer (RM0090 16.4: transfer error).
            isr_ |= terrif;
            update_requests();
            complaints_.add("LTDC layer fetches from memory the controller cannot reach");
        }
    }
}

void ltdc::draw_layer(const layer& l, picture& out, unsigned first_column, unsigned first_row,
                      std::optional<std::uint32_t>& uniform) const {
    const layer_registers& r = l.shadow;
    if (reserved_blend(r)) {
        return;  // check_layers complained at the reload
    }
    const std::uint32_t bf1 = field(r.bfcr, 8, 3);
    const std::uint32_t bf2 = field(r.bfcr, 0, 3);
    const std::uint32_t constant_alpha = field(r.cacr, 0, 8);
    // F1 and F2 for a colour, by its alpha: 0..255 for 0..1.
    const auto factors = [bf1, bf2, constant_alpha](std::uint32_t argb) {
        const std::uint32_t pixel_times_constant = (argb >> 24) * constant_alpha / 255;
        return std::pair{bf1 == 4 ? constant_alpha : pixel_times_constant,
                         bf2 == 5 ? 255 - constant_alpha : 255 - pixel_times_constant};
    };
    const auto mix = [&factors](std::uint32_t argb, std::uint32_t below) {
        const auto [f1, f2] = factors(argb);
        return blend_by_factors(argb, below, f1, f2);
    };
    // The default colour outside the window and for a layer that is off; blended all the same
    // (16.4.2), it leaves the pixels below as they are only when its factors are 0 and 1.
    const bool default_shows = factors(r.dccr) != std::pair{0U, 255U};
    const auto blend_default = [&](std::uint32_t& below) {
        if (default_shows) {
            below = mix(r.dccr, below);
        }
    };
    if (!is_set(r.cr, len)) {
        if (!default_shows) {
            return;
        }
        if (uniform) {
            blend_default(*uniform);
            std::fill(out.pixels.begin(), out.pixels.end(), *uniform);
        } else {
            for (std::uint32_t& p : out.pixels) {
                blend_default(p);
            }
        }
        return;
    }
    const auto format = static_cast<pixel_format>(field(r.pfcr, 0, 3));
    const unsigned bits = bits_per_pixel(format);
    const std::uint32_t pitch = field(r.cfblr, 16, 13);
    const std::uint32_t line_bytes = field(r.cfblr, 0, 13) - 3;  // CFBLL is the length + 3
    const std::uint32_t lines = field(r.cfblnr, 0, 11);
    const std::uint8_t* memory = layer_memory(r);
    if (memory == nullptr) {
        return;  // a transfer error, flagged by check_layers at the reload
    }
    colour_table clut = l.clut;
    if (!is_set(r.cr, cluten)) {
        for (std::uint32_t k = 0; k < 256; ++k) {
            clut[k] = 0xFF00'0000U | k << 16 | k << 8 | k;  // without the table: grey levels
        }
    }
    const std::uint32_t h_start = field(r.whpcr, 0, 12);
    const std::uint32_t h_stop = field(r.whpcr, 16, 12);
    const std::uint32_t v_start = field(r.wvpcr, 0, 11);
    const std::uint32_t v_stop = field(r.wvpcr, 16, 11);
    // Over a picture of one colour, an L8 layer shows one colour an index, and its default
    // colour one colour: the common case, worked out once.
    std::array<std::uint32_t, 256> shown{};
    const bool by_table = format == pixel_format::l8 && uniform.has_value();
    std::uint32_t default_over_uniform = uniform.value_or(0);
    if (uniform) {
        blend_default(default_over_uniform);
    }
    if (by_table) {
        for (std::size_t k = 0; k < shown.size(); ++k) {
            shown[k] = mix(clut[k], *uniform);
        }
    }
    // Columns first..end of a row, where the layer shows its default colour.
    const auto fill_default = [&](std::uint32_t* row, std::int64_t first, std::int64_t end) {
        for (std::int64_t x = first; x < end; ++x) {
            if (uniform) {
                row[x] = default_over_uniform;
            } else {
                blend_default(row[x]);
            }
        }
    };
    // The screen columns the layer has pixels for: in its window and within a buffer line
    // (beyond the buffer's lines or line length it shows its default colour).
    const std::int64_t width = picture::width;
    const std::int64_t window_first = std::int64_t{h_start} - first_column;
    const std::int64_t window_end = std::min<std::int64_t>(
        std::int64_t{h_stop} + 1, std::int64_t{h_start} + std::int64_t{line_bytes} * 8 / bits);
    const std::int64_t span_first = std::clamp<std::int64_t>(window_first, 0, width);
    const std::int64_t span_end =
        std::clamp<std::int64_t>(window_end - first_column, span_first, width);
    for (unsigned y = 0; y < static_cast<unsigned>(picture::height); ++y) {
        const std::uint32_t py = first_row + y;
        std::uint32_t* out_row = out.pixels.data() + std::size_t{y} * picture::width;
        if (py < v_start || py > v_stop || py - v_start >= lines) {
            fill_default(out_row, 0, width);
            continue;
        }
        const std::uint8_t* row = memory + std::uint64_t{py - v_start} * pitch;
        fill_default(out_row, 0, span_first);
        fill_default(out_row, span_end, width);
        if (by_table && bits == 8) {
            // An index a byte: the common case, without the bit arithmetic.
            const std::uint8_t* index = row + (span_first - window_first);
            for (std::int64_t x = span_first; x < span_end; ++x) {
                out_row[x] = shown[*index++];
            }
            continue;
        }
        for (std::int64_t x = span_first; x < span_end; ++x) {
            const auto bit_offset = static_cast<std::uint64_t>(x - window_first) * bits;
            if (by_table) {
                out_row[x] = shown[row[bit_offset / 8]];
            } else {
                out_row[x] =
                    mix(read_pixel(format, row + bit_offset / 8, (bit_offset % 8) != 0, clut),
                        out_row[x]);
            }
        }
    }
    uniform.reset();
}

bool ltdc::scans_as(const scan_inputs& before) const {
    if (!before.taken || before.counting != counting_ || before.bccr != bccr_ ||
        before.bpcr != bpcr_) {
        return false;
    }
    for (std::size_t k = 0; k < layers_.size(); ++k) {
        const scan_inputs::layer_inputs& was = before.layers[k];
        layer_registers now = layers_[k].shadow;
        now.cfbar = 0;  // where the bytes come from does not show; the bytes do
        if (was.registers != now || was.clut != layers_[k].clut) {
            return false;
        }
        const std::uint8_t* memory = layer_memory(layers_[k].shadow);
        const bool fetched = memory != nullptr && is_set(now.cr, len);
        if (fetched != was.fetched ||
            (fetched && std::memcmp(memory, was.bytes.data(), was.bytes.size()) != 0)) {
            return false;
        }
    }
    return true;
}

void ltdc::note_scan_inputs(scan_inputs& into) const {
    into.taken = true;
    into.counting = counting_;
    into.bccr = bccr_;
    into.bpcr = bpcr_;
    for (std::size_t k = 0; k < layers_.size(); ++k) {
        scan_inputs::layer_inputs& l = into.layers[k];
        l.registers = layers_[k].shadow;
        l.registers.cfbar = 0;
        l.clut = layers_[k].clut;
        const std::uint8_t* memory = layer_memory(layers_[k].shadow);
        l.fetched = memory != nullptr && is_set(l.registers.cr, len);
        if (l.fetched) {
            l.bytes.assign(memory, memory + layer_extent(layers_[k].shadow));
        } else {
            l.bytes.clear();
        }
    }
}

picture ltdc::scan_out() const {
    picture out;
    if (!counting_) {
        return out;  // no pixel clock or the controller off: the panel gets nothing
    }
    std::fill(out.pixels.begin(), out.pixels.end(), bccr_);
    // Screen column 0 is the first active pixel, AHBP + 1; row 0 the first active line.
    const unsigned first_column = horizontal(bpcr_) + 1;
    const unsigned first_row = vertical(bpcr_) + 1;
    // Bottom up: layer 1 over the background, then layer 2 over that (RM0090 16.4.2).
    std::optional<std::uint32_t> uniform = bccr_;
    for (unsigned k = 0; k < layers_.size(); ++k) {
        draw_layer(layers_[k], out, first_column, first_row, uniform);
    }
    return out;
}

}  // namespace emu
