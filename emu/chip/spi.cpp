#include "chip/spi.hpp"

#include "chip/register_bits.hpp"

namespace emu {

namespace {

constexpr std::uint32_t cr1 = 0x00;
constexpr std::uint32_t cr2 = 0x04;
constexpr std::uint32_t sr = 0x08;
constexpr std::uint32_t dr = 0x0C;
constexpr std::uint32_t crcpr = 0x10;
constexpr std::uint32_t rxcrcr = 0x14;
constexpr std::uint32_t txcrcr = 0x18;
constexpr std::uint32_t i2scfgr = 0x1C;
constexpr std::uint32_t i2spr = 0x20;

// CR1
constexpr unsigned cpha = 0;
constexpr unsigned cpol = 1;
constexpr unsigned mstr = 2;
constexpr unsigned spe = 6;
constexpr unsigned lsbfirst = 7;
constexpr unsigned ssi = 8;
constexpr unsigned ssm = 9;
constexpr unsigned dff = 11;
// CR2
constexpr unsigned rxneie = 6;
constexpr unsigned txeie = 7;
constexpr unsigned errie = 5;
// SR
constexpr std::uint32_t rxne = bit(0);
constexpr std::uint32_t txe = bit(1);
constexpr std::uint32_t modf = bit(5);
constexpr std::uint32_t ovr = bit(6);
constexpr std::uint32_t bsy = bit(7);

}  // namespace

void spi::reset() {
    core_.events().cancel(sampling_);
    core_.events().cancel(ending_);
    on_wire_ = false;
    cr1_ = cr2_ = 0;
    sr_ = txe;
    crcpr_ = 7;
    i2scfgr_ = 0;
    i2spr_ = 2;
    tx_full_ = false;
    tx_buffer_ = rx_buffer_ = 0;
    dr_read_in_overrun_ = sr_accessed_in_mode_fault_ = false;
    update_request();
}

bool spi::master_enabled() const {
    return is_set(cr1_, spe) && is_set(cr1_, mstr);
}

void spi::update_request() {
    const bool request = (is_set(cr2_, rxneie) && (sr_ & rxne) != 0) ||
                         (is_set(cr2_, txeie) && (sr_ & txe) != 0) ||
                         (is_set(cr2_, errie) && (sr_ & (modf | ovr)) != 0);
    core_.exceptions().set_irq_line(irq_, request);
}

void spi::start_shifting() {
    if (!tx_full_ || on_wire_ || !master_enabled() || broken_) {
        return;
    }
    tx_full_ = false;
    sr_ |= txe | bsy;
    const std::uint64_t divider = std::uint64_t{2} << field(cr1_, 3, 3);  // BR: 2 .. 256
    frame_ = {.value = tx_buffer_,
              .bits = is_set(cr1_, dff) ? 16U : 8U,
              .lsb_first = is_set(cr1_, lsbfirst),
              .cpol = is_set(cr1_, cpol),
              .cpha = is_set(cr1_, cpha),
              .start = core_.now(),
              .bit_time = divider * period_of_hz(bus_hz_())};
    on_wire_ = true;
    // With CPHA 1 the last sampling edge is the last edge: RXNE comes first (scheduled first).
    sampling_ = core_.events().schedule(frame_.sampling_edge(frame_.bits - 1),
                                        [this](instant) { last_bit_sampled(); });
    ending_ = core_.events().schedule(frame_.end(), [this](instant) { frame_ended(); });
    update_request();
}

void spi::last_bit_sampled() {
    sampling_ = 0;
    // In 8-bit frames only the low byte shifts in; DR's upper byte reads 0 (RM0090 28.5.4).
    const std::uint16_t received = static_cast<std::uint16_t>(
        (device_ ? device_(frame_) : 0U) & (frame_.bits == 16 ? 0xFFFFU : 0xFFU));
    if ((sr_ & rxne) != 0) {
        sr_ |= ovr;  // the new frame is lost
    } else {
        rx_buffer_ = received;
        sr_ |= rxne;
    }
    update_request();
}

void spi::frame_ended() {
    ending_ = 0;
    on_wire_ = false;
    sr_ &= ~bsy;
    const spi_frame sent = frame_;
    for (const auto& listener : listeners_) {
        listener(sent);
    }
    // A frame waiting in the buffer follows at once: BSY stays set (28.3.7).
    start_shifting();
    update_request();
}

std::uint32_t spi::read(std::uint32_t offset, unsigned size) {
    std::uint32_t value = 0;
    switch (offset & ~3U) {
        case cr1:
            value = cr1_;
            break;
        case cr2:
            value = cr2_;
            break;
        case sr:
            value = sr_;
            // OVR clears on a DR read followed by this SR read; MODF on this SR access followed
            // by a CR1 write (RM0090 28.4.8).
            if (dr_read_in_overrun_) {
                sr_ &= ~ovr;
                dr_read_in_overrun_ = false;
                update_request();
            }
            sr_accessed_in_mode_fault_ = (sr_ & modf) != 0;
            break;
        case dr:
            value = rx_buffer_;
            sr_ &= ~rxne;
            dr_read_in_overrun_ = (sr_ & ovr) != 0;
            update_request();
            break;
        case crcpr:
            value = crcpr_;
            break;
        case rxcrcr:
        case txcrcr:
            break;  // CRC is not modelled
        case i2scfgr:
            value = i2scfgr_;
            break;
        case i2spr:
            value = i2spr_;
            break;
        default:
            break;
    }
    return lanes_of_word(value, offset, size);
}

void spi::write(std::uint32_t offset, std::uint32_t value, unsigned size) {
    const std::uint32_t word_offset = offset & ~3U;
    const std::uint32_t v = merge_into_word(0, offset, value, size);
    switch (word_offset) {
        case cr1:
            if (sr_accessed_in_mode_fault_) {
                sr_ &= ~modf;
                sr_accessed_in_mode_fault_ = false;
            }
            cr1_ = v & 0xFFFFU;
            // A master whose slave select reads inactive-low is a mode fault (28.3.10): with
            // software management that is SSI.
            if (is_set(cr1_, mstr) && is_set(cr1_, ssm) && !is_set(cr1_, ssi)) {
                sr_ |= modf;
                cr1_ &= ~(bit(mstr) | bit(spe));
            }
            start_shifting();
            break;
        case cr2:
            cr2_ = v & 0xF7U;
            break;
        case sr:
            // CRCERR is the only writable flag, and CRC is not modelled; the access counts
            // towards clearing MODF.
            sr_accessed_in_mode_fault_ = (sr_ & modf) != 0;
            break;
        case dr:
            // A frame written while the buffer is full overwrites the one waiting.
            tx_buffer_ = static_cast<std::uint16_t>(is_set(cr1_, dff) ? v & 0xFFFFU : v & 0xFFU);
            tx_full_ = true;
            sr_ &= ~txe;
            start_shifting();
            break;
        case crcpr:
            crcpr_ = v & 0xFFFFU;
            break;
        case i2scfgr:
            i2scfgr_ = v & 0x0FBFU;
            break;
        case i2spr:
            i2spr_ = v & 0x03FFU;
            break;
        default:
            break;
    }
    update_request();
}

}  // namespace emu
