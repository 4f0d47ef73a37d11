#include "chip/dma2d.hpp"

#include <cstring>

#include "chip/register_bits.hpp"

namespace emu {

namespace {

constexpr std::uint32_t cr = 0x00;
constexpr std::uint32_t isr = 0x04;
constexpr std::uint32_t ifcr = 0x08;
constexpr std::uint32_t fgmar = 0x0C;
constexpr std::uint32_t fgor = 0x10;
constexpr std::uint32_t bgmar = 0x14;
constexpr std::uint32_t bgor = 0x18;
constexpr std::uint32_t fgpfccr = 0x1C;
constexpr std::uint32_t fgcolr = 0x20;
constexpr std::uint32_t bgpfccr = 0x24;
constexpr std::uint32_t bgcolr = 0x28;
constexpr std::uint32_t fgcmar = 0x2C;
constexpr std::uint32_t bgcmar = 0x30;
constexpr std::uint32_t opfccr = 0x34;
constexpr std::uint32_t ocolr = 0x38;
constexpr std::uint32_t omar = 0x3C;
constexpr std::uint32_t oor = 0x40;
constexpr std::uint32_t nlr = 0x44;
constexpr std::uint32_t lwr = 0x48;
constexpr std::uint32_t amtcr = 0x4C;
constexpr std::uint32_t fg_clut = 0x400;
constexpr std::uint32_t bg_clut = 0x800;

constexpr unsigned start_bit = 0;
constexpr unsigned abort_bit = 2;
// ISR flags and their enables in CR (bit + 8).
constexpr std::uint32_t teif = bit(0);
constexpr std::uint32_t tcif = bit(1);
constexpr std::uint32_t ceif = bit(5);

enum class mode : std::uint32_t { memory_to_memory, convert, blend, fill };

pixel_format format_of(std::uint32_t pfccr) {
    return static_cast<pixel_format>(field(pfccr, 0, 4));
}

bool is_output_format(pixel_format f) {
    return static_cast<std::uint32_t>(f) <= static_cast<std::uint32_t>(pixel_format::argb4444);
}

bool is_input_format(pixel_format f) {
    return static_cast<std::uint32_t>(f) <= static_cast<std::uint32_t>(pixel_format::a4);
}

// The alpha an input pixel takes: AM 00 as is, 01 replaced by ALPHA, 10 multiplied by it.
std::uint32_t with_alpha(std::uint32_t argb, std::uint32_t pfccr) {
    const std::uint32_t given = field(pfccr, 24, 8);
    switch (field(pfccr, 16, 2)) {
        case 1:
            return (argb & 0x00FF'FFFFU) | given << 24;
        case 2:
            return (argb & 0x00FF'FFFFU) | ((argb >> 24) * given / 255) << 24;
        default:
            return argb;
    }
}

}  // namespace

void dma2d::reset() {
    core_.events().cancel(running_);
    cr_ = isr_ = 0;
    fgmar_ = fgor_ = bgmar_ = bgor_ = fgpfccr_ = fgcolr_ = bgpfccr_ = bgcolr_ = 0;
    fgcmar_ = bgcmar_ = opfccr_ = ocolr_ = omar_ = oor_ = nlr_ = lwr_ = amtcr_ = 0;
    fg_clut_ = {};
    bg_clut_ = {};
    update_request();
}

void dma2d::update_request() {
    core_.exceptions().set_irq_line(irq, (isr_ & (cr_ >> 8) & 0x3FU) != 0);
}

bool dma2d::configuration_valid() const {
    const auto m = static_cast<mode>(field(cr_, 16, 2));
    const std::uint32_t pixels = field(nlr_, 16, 14);
    const std::uint32_t lines = field(nlr_, 0, 16);
    if (pixels == 0 || lines == 0) {
        return false;
    }
    // Addresses aligned to their pixel size (RM0090 11.3.7); formats each side can take.
    const auto aligned = [](std::uint32_t address, pixel_format f) {
        const unsigned bits = bits_per_pixel(f);
        return bits < 16 || bits == 24 || address % (bits / 8) == 0;
    };
    const pixel_format out = m == mode::memory_to_memory ? format_of(fgpfccr_) : format_of(opfccr_);
    if (m != mode::memory_to_memory && !is_output_format(out)) {
        return false;
    }
    if (m != mode::fill &&
        (!is_input_format(format_of(fgpfccr_)) || !aligned(fgmar_, format_of(fgpfccr_)))) {
        return false;
    }
    if (m == mode::blend && !is_input_format(format_of(bgpfccr_))) {
        return false;
    }
    return aligned(omar_, out);
}

bool dma2d::transfer() {
    const auto m = static_cast<mode>(field(cr_, 16, 2));
    const std::uint32_t pixels = field(nlr_, 16, 14);
    const std::uint32_t lines = field(nlr_, 0, 16);
    const pixel_format fg = format_of(fgpfccr_);
    const pixel_format bg = format_of(bgpfccr_);
    const pixel_format out = m == mode::memory_to_memory ? fg : format_of(opfccr_);
    const auto span = [pixels, lines](std::uint32_t offset, unsigned bits) {
        // Lines of pixels + offset pixels each; the last line without its offset.
        return static_cast<std::uint32_t>(
            (((std::uint64_t{pixels} + offset) * (lines - 1) + pixels) * bits + 7) / 8);
    };
    std::uint8_t* to = bus_.master_writable(omar_, span(field(oor_, 0, 14), bits_per_pixel(out)));
    const std::uint8_t* from =
        m == mode::fill
            ? nullptr
            : bus_.master_readable(fgmar_, span(field(fgor_, 0, 14), bits_per_pixel(fg)));
    const std::uint8_t* under =
        m == mode::blend
            ? bus_.master_readable(bgmar_, span(field(bgor_, 0, 14), bits_per_pixel(bg)))
            : nullptr;
    if (to == nullptr || (m != mode::fill && from == nullptr) ||
        (m == mode::blend && under == nullptr)) {
        return false;
    }
    colour_table fg_table{};
    colour_table bg_table{};
    std::copy(fg_clut_.begin(), fg_clut_.end(), fg_table.begin());
    std::copy(bg_clut_.begin(), bg_clut_.end(), bg_table.begin());
    const auto at = [](auto* start, std::uint32_t line, std::uint32_t column, std::uint32_t width,
                       std::uint32_t offset, unsigned bits) {
        const std::uint64_t bit_index = ((std::uint64_t{width} + offset) * line + column) * bits;
        return std::pair{start + bit_index / 8, (bit_index % 8) != 0};
    };
    if (m == mode::memory_to_memory && bits_per_pixel(fg) % 8 == 0) {
        // Whole bytes a pixel: each line is a plain copy.
        const std::uint64_t pixel_bytes = bits_per_pixel(fg) / 8;
        for (std::uint32_t y = 0; y < lines; ++y) {
            std::memmove(to + (std::uint64_t{pixels} + field(oor_, 0, 14)) * y * pixel_bytes,
                         from + (std::uint64_t{pixels} + field(fgor_, 0, 14)) * y * pixel_bytes,
                         pixels * pixel_bytes);
        }
        return true;
    }
    for (std::uint32_t y = 0; y < lines; ++y) {
        for (std::uint32_t x = 0; x < pixels; ++x) {
            auto [target, target_odd] =
                at(to, y, x, pixels, field(oor_, 0, 14), bits_per_pixel(out));
            static_cast<void>(target_odd);
            if (m == mode::memory_to_memory) {
                // The pixel as it is, in its own format.
                auto [source, odd] =
                    at(from, y, x, pixels, field(fgor_, 0, 14), bits_per_pixel(fg));
                static_cast<void>(odd);
                const unsigned bytes = (bits_per_pixel(fg) + 7) / 8;
                for (unsigned k = 0; k < bytes; ++k) {
                    target[k] = source[k];
                }
                continue;
            }
            if (m == mode::fill) {
                // OCOLR holds the colour in the output format itself (RM0090 11.5, DMA2D_OCOLR):
                // its low bytes go out as they are.
                for (unsigned k = 0; k < bits_per_pixel(out) / 8; ++k) {
                    target[k] = static_cast<std::uint8_t>(ocolr_ >> (8 * k));
                }
                continue;
            }
            std::uint32_t argb = 0;
            {
                auto [source, odd] =
                    at(from, y, x, pixels, field(fgor_, 0, 14), bits_per_pixel(fg));
                argb = with_alpha(read_pixel(fg, source, odd, fg_table, fgcolr_), fgpfccr_);
            }
            if (m == mode::blend) {
                auto [source, odd] =
                    at(under, y, x, pixels, field(bgor_, 0, 14), bits_per_pixel(bg));
                const std::uint32_t below =
                    with_alpha(read_pixel(bg, source, odd, bg_table, bgcolr_), bgpfccr_);
                argb = blend(argb, below, argb >> 24);
            }
            write_pixel(out, target, argb);
        }
    }
    return true;
}

void dma2d::start() {
    if (!configuration_valid()) {
        finish(ceif);
        return;
    }
    const auto m = static_cast<mode>(field(cr_, 16, 2));
    const std::uint64_t pixels = std::uint64_t{field(nlr_, 16, 14)} * field(nlr_, 0, 16);
    const pixel_format out = m == mode::memory_to_memory ? format_of(fgpfccr_) : format_of(opfccr_);
    const std::uint64_t written = (pixels * bits_per_pixel(out) + 31) / 32;
    std::uint64_t read_words = 0;
    if (m != mode::fill) {
        read_words += (pixels * bits_per_pixel(format_of(fgpfccr_)) + 31) / 32;
    }
    if (m == mode::blend) {
        read_words += (pixels * bits_per_pixel(format_of(bgpfccr_)) + 31) / 32;
    }
    const duration length = (written + read_words) * period_of_hz(clocks_.hclk_hz());
    if (never_completes_) {
        return;  // START stays set and nothing more happens
    }
    running_ = core_.events().schedule(core_.now() + length, [this, written, read_words](instant) {
        running_ = 0;
        words_moved_ += written + read_words;
        finish(transfer_error_ || !transfer() ? teif : tcif);
    });
}

void dma2d::finish(std::uint32_t flag) {
    cr_ &= ~bit(start_bit);
    isr_ |= flag;
    update_request();
}

std::uint32_t dma2d::read(std::uint32_t offset, unsigned size) {
    const std::uint32_t word_offset = offset & ~3U;
    std::uint32_t value = 0;
    if (word_offset >= fg_clut && word_offset < fg_clut + 0x400) {
        value = fg_clut_[(word_offset - fg_clut) / 4];
    } else if (word_offset >= bg_clut && word_offset < bg_clut + 0x400) {
        value = bg_clut_[(word_offset - bg_clut) / 4];
    } else {
        switch (word_offset) {
            case cr:
                value = cr_;
                break;
            case isr:
                value = isr_;
                break;
            case fgmar:
                value = fgmar_;
                break;
            case fgor:
                value = fgor_;
                break;
            case bgmar:
                value = bgmar_;
                break;
            case bgor:
                value = bgor_;
                break;
            case fgpfccr:
                value = fgpfccr_;
                break;
            case fgcolr:
                value = fgcolr_;
                break;
            case bgpfccr:
                value = bgpfccr_;
                break;
            case bgcolr:
                value = bgcolr_;
                break;
            case fgcmar:
                value = fgcmar_;
                break;
            case bgcmar:
                value = bgcmar_;
                break;
            case opfccr:
                value = opfccr_;
                break;
            case ocolr:
                value = ocolr_;
                break;
            case omar:
                value = omar_;
                break;
            case oor:
                value = oor_;
                break;
            case nlr:
                value = nlr_;
                break;
            case lwr:
                value = lwr_;
                break;
            case amtcr:
                value = amtcr_;
                break;
            default:
                break;
        }
    }
    return lanes_of_word(value, offset, size);
}

void dma2d::write(std::uint32_t offset, std::uint32_t value, unsigned size) {
    const std::uint32_t word_offset = offset & ~3U;
    const std::uint32_t v = merge_into_word(read(word_offset, 4), offset, value, size);
    if (word_offset >= fg_clut && word_offset < fg_clut + 0x400) {
        fg_clut_[(word_offset - fg_clut) / 4] = v;
        return;
    }
    if (word_offset >= bg_clut && word_offset < bg_clut + 0x400) {
        bg_clut_[(word_offset - bg_clut) / 4] = v;
        return;
    }
    // While a transfer runs only CR (suspend, abort) may change.
    const bool busy = is_set(cr_, start_bit);
    switch (word_offset) {
        case cr:
            if (busy) {
                if (is_set(v, abort_bit)) {
                    core_.events().cancel(running_);
                    cr_ &= ~bit(start_bit);
                }
                break;
            }
            cr_ = v & 0x0003'3F07U & ~bit(abort_bit);
            update_request();
            if (is_set(cr_, start_bit)) {
                start();
            }
            break;
        case ifcr:
            isr_ &= ~(v & 0x3FU);
            update_request();
            break;
        default:
            if (busy) {
                break;
            }
            switch (word_offset) {
                case fgmar:
                    fgmar_ = v;
                    break;
                case fgor:
                    fgor_ = v & 0x3FFFU;
                    break;
                case bgmar:
                    bgmar_ = v;
                    break;
                case bgor:
                    bgor_ = v & 0x3FFFU;
                    break;
                case fgpfccr:
                    fgpfccr_ = v & 0xFF03'FF3FU;
                    break;
                case fgcolr:
                    fgcolr_ = v & 0x00FF'FFFFU;
                    break;
                case bgpfccr:
                    bgpfccr_ = v & 0xFF03'FF3FU;
                    break;
                case bgcolr:
                    bgcolr_ = v & 0x00FF'FFFFU;
                    break;
                case fgcmar:
                    fgcmar_ = v;
                    break;
                case bgcmar:
                    bgcmar_ = v;
                    break;
                case opfccr:
                    opfccr_ = v & 0x7U;
                    break;
                case ocolr:
                    ocolr_ = v;
                    break;
                case omar:
                    omar_ = v;
                    break;
                case oor:
                    oor_ = v & 0x3FFFU;
                    break;
                case nlr:
                    nlr_ = v & 0x3FFF'FFFFU;
                    break;
                case lwr:
                    lwr_ = v & 0xFFFFU;
                    break;
                case amtcr:
                    amtcr_ = v & 0xFF01U;
                    break;
                default:
                    break;
            }
            break;
    }
}

}  // namespace emu
