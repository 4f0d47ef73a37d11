#include "chip/adc.hpp"

#include <string>

#include "chip/register_bits.hpp"

namespace emu {

namespace {

constexpr std::uint32_t sr = 0x00;
constexpr std::uint32_t cr1 = 0x04;
constexpr std::uint32_t cr2 = 0x08;
constexpr std::uint32_t smpr1 = 0x0C;
constexpr std::uint32_t smpr2 = 0x10;
constexpr std::uint32_t jofr1 = 0x14;
constexpr std::uint32_t htr = 0x24;
constexpr std::uint32_t ltr = 0x28;
constexpr std::uint32_t sqr1 = 0x2C;
constexpr std::uint32_t sqr3 = 0x34;
constexpr std::uint32_t jsqr = 0x38;
constexpr std::uint32_t dr = 0x4C;

// SR
constexpr std::uint32_t eoc = bit(1);
constexpr std::uint32_t strt = bit(4);
constexpr std::uint32_t ovr = bit(5);
constexpr std::uint32_t sr_bits = 0x3FU;
// CR1
constexpr unsigned eocie = 5;
constexpr unsigned scan = 8;
constexpr unsigned ovrie = 26;
// CR2
constexpr unsigned adon = 0;
constexpr unsigned cont = 1;
constexpr unsigned dma = 8;
constexpr unsigned eocs = 10;
constexpr unsigned align = 11;
constexpr unsigned swstart = 30;
constexpr unsigned jswstart = 22;
constexpr std::uint32_t cr2_writable = 0x7F7F'0F03;

constexpr std::array<std::uint64_t, 8> sampling_cycles{3, 15, 28, 56, 84, 112, 144, 480};
constexpr std::uint64_t max_converter_hz = 36'000'000;  // data sheet, VDDA 2.4..3.6 V
constexpr duration stabilization = microseconds(3);

}  // namespace

void adc_unit::reset() {
    core_.events().cancel(conversion_);
    sr_ = cr1_ = cr2_ = 0;
    smpr_ = {};
    jofr_ = {};
    htr_ = 0xFFF;
    ltr_ = 0;
    sqr_ = {};
    jsqr_ = 0;
    dr_ = 0;
    rank_ = 0;
    update_request();
}

void adc_unit::update_request() {
    requesting_ =
        ((sr_ & eoc) != 0 && is_set(cr1_, eocie)) || ((sr_ & ovr) != 0 && is_set(cr1_, ovrie));
    common_.update_request(core_.exceptions());
}

unsigned adc_unit::channel_at_rank(unsigned rank) const {
    // Ranks 1..6 in SQR3, 7..12 in SQR2, 13..16 in SQR1, 5 bits each.
    return field(sqr_[2 - rank / 6], 5 * (rank % 6), 5);
}

void adc_unit::start_sequence() {
    rank_ = 0;
    start_conversion();
}

void adc_unit::start_conversion() {
    const std::uint64_t hz = common_.converter_clock_hz();
    // Appended, not "ADC" + std::string: GCC 12 at -O2 flags that with a false -Wrestrict.
    std::string name{"ADC"};
    name += std::to_string(unit_);
    if (hz > max_converter_hz) {
        complaints_.add(name + " clocked at " + std::to_string(hz / 1'000'000) +
                        " MHz, above its 36 MHz");
    }
    if (core_.now() < on_since_ + stabilization) {
        complaints_.add(name + " started before its 3 us stabilisation");
    }
    sr_ |= strt;
    const unsigned channel = channel_at_rank(rank_);
    const unsigned sample_time =
        channel < 10 ? field(smpr_[1], 3 * channel, 3) : field(smpr_[0], 3 * (channel - 10), 3);
    // 12, 10, 8 or 6 cycles of conversion after the sampling time (RM0090 13.5).
    const std::uint64_t cycles =
        sampling_cycles[sample_time] + 12 - (std::uint64_t{2} * field(cr1_, 24, 2));
    if (hz == 0 || core_.now() >= fails_from_) {
        return;  // no clock, or a broken converter: the conversion never ends
    }
    // The input is held at the start of the sampling phase.
    const std::uint16_t sample = sample_ ? sample_(channel, core_.now()) : std::uint16_t{0};
    conversion_ = core_.events().schedule(core_.now() + cycles * period_of_hz(hz),
                                          [this, sample](instant) { finish_conversion(sample); });
}

void adc_unit::finish_conversion(std::uint16_t sample) {
    conversion_ = 0;
    const unsigned resolution_bits = 12 - 2 * field(cr1_, 24, 2);
    const std::uint32_t value = (sample & 0xFFFU) >> (12 - resolution_bits);
    const std::uint32_t aligned =
        is_set(cr2_, align) ? value << (resolution_bits == 6 ? 2 : 16 - resolution_bits) : value;
    const bool last = rank_ >= field(sqr_[0], 20, 4) || !is_set(cr1_, scan);
    // Data not read before the next result is lost; only DMA or EOCS detect it (RM0090 13.8.3).
    const bool overrun = (sr_ & eoc) != 0 && (is_set(cr2_, eocs) || is_set(cr2_, dma));
    if (overrun) {
        sr_ |= ovr;
    }
    dr_ = aligned;
    if (is_set(cr2_, eocs) || last) {
        sr_ |= eoc;
    }
    update_request();
    if (overrun) {
        // The regular sequence stops, and its triggers are ignored until OVR is cleared
        // (13.8.1; with EOCS alike, 13.8.2).
        return;
    }
    if (!last) {
        ++rank_;
        start_conversion();
    } else if (is_set(cr2_, cont)) {
        start_sequence();
    }
}

std::uint32_t adc_unit::read(std::uint32_t offset, unsigned size) {
    const std::uint32_t word_offset = offset & ~3U;
    std::uint32_t value = 0;
    switch (word_offset) {
        case sr:
            value = sr_;
            break;
        case cr1:
            value = cr1_;
            break;
        case cr2:
            value = cr2_;
            break;
        case smpr1:
            value = smpr_[0];
            break;
        case smpr2:
            value = smpr_[1];
            break;
        case htr:
            value = htr_;
            break;
        case ltr:
            value = ltr_;
            break;
        case jsqr:
            value = jsqr_;
            break;
        case dr:
            value = dr_;
            sr_ &= ~eoc;  // reading the data clears EOC
            update_request();
            if (data_read_) {
                data_read_(static_cast<std::uint16_t>(dr_));
            }
            break;
        default:
            if (word_offset >= jofr1 && word_offset < htr) {
                value = jofr_[(word_offset - jofr1) / 4];
            } else if (word_offset >= sqr1 && word_offset <= sqr3) {
                value = sqr_[(word_offset - sqr1) / 4];
            }
            break;  // the injected data registers read 0
    }
    return lanes_of_word(value, offset, size);
}

void adc_unit::write(std::uint32_t offset, std::uint32_t value, unsigned size) {
    const std::uint32_t word_offset = offset & ~3U;
    const std::uint32_t v =
        merge_into_word(read(word_offset == dr ? sr : word_offset, 4), offset, value, size);
    switch (word_offset) {
        case sr:
            sr_ &= v | ~sr_bits;  // write 0 to clear
            update_request();
            break;
        case cr1:
            cr1_ = v & 0x07C0'FFFFU;
            update_request();
            break;
        case cr2: {
            const bool was_on = is_set(cr2_, adon);
            cr2_ = v & cr2_writable;
            if (!is_set(cr2_, adon)) {
                core_.events().cancel(conversion_);  // switching off stops a conversion
            } else if (!was_on) {
                on_since_ = core_.now();
            }
            // SWSTART, a trigger (RM0090 13.6), starts the regular group only with ADON and
            // without an overrun, and clears as it starts: it is never held (nor JSWSTART, the
            // injected group's, which is not modelled; 13.13.3).
            cr2_ &= ~(bit(swstart) | bit(jswstart));
            if (is_set(v, swstart) && was_on && is_set(cr2_, adon) && (sr_ & ovr) == 0 &&
                !core_.events().scheduled(conversion_)) {
                start_sequence();
            }
            break;
        }
        case smpr1:
            smpr_[0] = v & 0x07FF'FFFFU;
            break;
        case smpr2:
            smpr_[1] = v & 0x3FFF'FFFFU;
            break;
        case htr:
            htr_ = v & 0xFFFU;
            break;
        case ltr:
            ltr_ = v & 0xFFFU;
            break;
        case jsqr:
            jsqr_ = v & 0x003F'FFFFU;
            break;
        default:
            if (word_offset >= jofr1 && word_offset < htr) {
                jofr_[(word_offset - jofr1) / 4] = v & 0xFFFU;
            } else if (word_offset == sqr1) {
                sqr_[0] = v & 0x00FF'FFFFU;
            } else if (word_offset > sqr1 && word_offset <= sqr3) {
                sqr_[(word_offset - sqr1) / 4] = v & 0x3FFF'FFFFU;
            }
            break;  // DR is read-only
    }
}

void adc_common::update_request(exception_state& exceptions) const {
    // The three converters share one interrupt.
    bool any = false;
    for (const adc_unit* unit : units_) {
        any = any || (unit != nullptr && unit->requesting());
    }
    exceptions.set_irq_line(adc_unit::irq, any);
}

std::uint64_t adc_common::converter_clock_hz() const {
    return clocks_.apb2_hz() / (std::uint64_t{2} * (field(ccr_, 16, 2) + 1));
}

std::uint32_t adc_common::read(std::uint32_t offset, unsigned size) {
    std::uint32_t value = 0;
    switch (offset & ~3U) {
        case 0x00:  // CSR mirrors the converters' SR, a byte each
            for (std::size_t k = 0; k < units_.size(); ++k) {
                value |= units_[k] != nullptr ? units_[k]->status() << (8 * k) : 0U;
            }
            break;
        case 0x04:
            value = ccr_;
            break;
        default:
            break;  // CDR: dual and triple modes are not modelled
    }
    return lanes_of_word(value, offset, size);
}

void adc_common::write(std::uint32_t offset, std::uint32_t value, unsigned size) {
    if ((offset & ~3U) == 0x04) {
        ccr_ = merge_into_word(ccr_, offset, value, size) & 0x00C3'EF1FU;
    }
}

}  // namespace emu
