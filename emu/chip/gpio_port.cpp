#include "chip/gpio_port.hpp"

#include "chip/register_bits.hpp"

namespace emu {

namespace {

constexpr std::uint32_t moder = 0x00;
constexpr std::uint32_t otyper = 0x04;
constexpr std::uint32_t ospeedr = 0x08;
constexpr std::uint32_t pupdr = 0x0C;
constexpr std::uint32_t idr = 0x10;
constexpr std::uint32_t odr = 0x14;
constexpr std::uint32_t bsrr = 0x18;
constexpr std::uint32_t lckr = 0x1C;
constexpr std::uint32_t afrl = 0x20;
constexpr std::uint32_t afrh = 0x24;
constexpr std::uint32_t lckk = bit(16);

// Reset values (RM0090 8.4): port A and B keep the debug pins in their alternate functions.
struct port_reset {
    std::uint32_t moder, ospeedr, pupdr;
};
constexpr port_reset reset_of(int index) {
    switch (index) {
        case 0:
            return {0xA800'0000, 0x0C00'0000, 0x6400'0000};
        case 1:
            return {0x0000'0280, 0x0000'00C0, 0x0000'0100};
        default:
            return {0, 0, 0};
    }
}

// A field of bits_per_pin for each pin: the mask of the pins' fields in locked.
std::uint32_t field_mask(std::uint32_t pins, unsigned bits_per_pin, unsigned first_pin) {
    std::uint32_t mask = 0;
    for (unsigned pin = first_pin; pin < 16 && (pin - first_pin) * bits_per_pin < 32; ++pin) {
        if (is_set(pins, pin)) {
            mask |= ((1U << bits_per_pin) - 1U) << ((pin - first_pin) * bits_per_pin);
        }
    }
    return mask;
}

}  // namespace

void gpio_port::reset() {
    const std::uint32_t before = levels();
    const port_reset r = reset_of(index_);
    moder_ = r.moder;
    otyper_ = 0;
    ospeedr_ = r.ospeedr;
    pupdr_ = r.pupdr;
    odr_ = 0;
    afr_ = {};
    locked_ = 0;
    lckr_ = 0;
    lock_step_ = 0;
    notify_level_changes(before);
}

pin_mode gpio_port::mode(unsigned pin) const {
    return static_cast<pin_mode>(field(moder_, 2 * pin, 2));
}

std::uint32_t gpio_port::alternate_function(unsigned pin) const {
    return field(afr_[pin / 8], 4 * (pin % 8), 4);
}

bool gpio_port::level(unsigned pin) const {
    const pin_mode m = mode(pin);
    if (m == pin_mode::analog) {
        return false;  // the Schmitt trigger is off: the input reads 0 (RM0090 8.3.12)
    }
    // Push-pull drives the latch; open drain drives only a low.
    if (m == pin_mode::output && (!is_set(otyper_, pin) || !is_set(odr_, pin))) {
        return is_set(odr_, pin);
    }
    // An alternate-function pin is sampled as in every digital mode (RM0090 8.3.11). No model
    // drives a peripheral's output onto its pin (the board reads SPI5 and the LTDC from their
    // registers), so the pin shows what drives it from outside, else its pull.
    if (outside_[pin]) {
        return *outside_[pin];
    }
    return field(pupdr_, 2 * pin, 2) == 1;  // pull-up high; pull-down and floating low
}

std::uint32_t gpio_port::levels() const {
    std::uint32_t bits = 0;
    for (unsigned pin = 0; pin < 16; ++pin) {
        bits |= level(pin) ? bit(pin) : 0U;
    }
    return bits;
}

void gpio_port::notify_level_changes(std::uint32_t before) {
    const std::uint32_t after = levels();
    for (unsigned pin = 0; pin < 16; ++pin) {
        if (is_set(before ^ after, pin)) {
            for (const auto& observer : level_observers_) {
                observer(pin, is_set(after, pin));
            }
        }
    }
}

void gpio_port::drive_from_outside(unsigned pin, std::optional<bool> level) {
    const std::uint32_t before = levels();
    outside_[pin] = level;
    notify_level_changes(before);
}

std::uint32_t gpio_port::read(std::uint32_t offset, unsigned size) {
    std::uint32_t value = 0;
    switch (offset & ~3U) {
        case moder:
            value = moder_;
            break;
        case otyper:
            value = otyper_;
            break;
        case ospeedr:
            value = ospeedr_;
            break;
        case pupdr:
            value = pupdr_;
            break;
        case idr:
            value = levels();
            break;
        case odr:
            value = odr_;
            break;
        case lckr:
            value = lckr_;
            if (lock_step_ == 3) {
                lock_step_ = 4;  // the read that completes the key sequence
                locked_ |= lckr_ & 0xFFFFU;
                lckr_ |= lckk;
            }
            break;
        case afrl:
            value = afr_[0];
            break;
        case afrh:
            value = afr_[1];
            break;
        default:
            break;  // BSRR is write-only
    }
    return lanes_of_word(value, offset, size);
}

std::uint32_t gpio_port::configured(std::uint32_t old, std::uint32_t value, unsigned bits_per_pin,
                                    unsigned first_pin) const {
    const std::uint32_t frozen = field_mask(locked_, bits_per_pin, first_pin);
    return (old & frozen) | (value & ~frozen);
}

void gpio_port::write_odr(std::uint32_t value, std::uint32_t set, std::uint32_t cleared) {
    const std::uint32_t before = levels();
    odr_ = value & 0xFFFFU;
    for (const auto& observer : write_observers_) {
        observer(set, cleared);
    }
    notify_level_changes(before);
}

void gpio_port::write(std::uint32_t offset, std::uint32_t value, unsigned size) {
    const std::uint32_t word_offset = offset & ~3U;
    if (word_offset == bsrr) {
        // Set wins over reset for the same pin (RM0090 8.4.7).
        const std::uint32_t v = merge_into_word(0, offset, value, size);
        const std::uint32_t set = v & 0xFFFFU;
        const std::uint32_t cleared = (v >> 16) & ~set;
        write_odr((odr_ | set) & ~cleared, set, cleared);
        return;
    }
    const std::uint32_t before = levels();
    // Not read() for LCKR: that read is the last step of the lock key, and a write in its
    // place aborts the key (RM0090 8.4.8).
    const std::uint32_t current = word_offset == lckr ? lckr_ : read(word_offset, 4);
    const std::uint32_t v = merge_into_word(current, offset, value, size);
    switch (word_offset) {
        case moder:
            moder_ = configured(moder_, v, 2, 0);
            break;
        case otyper:
            otyper_ = configured(otyper_, v & 0xFFFFU, 1, 0);
            break;
        case ospeedr:
            ospeedr_ = configured(ospeedr_, v, 2, 0);
            break;
        case pupdr:
            pupdr_ = configured(pupdr_, v, 2, 0);
            break;
        case odr:
            write_odr(v, v & ~odr_ & 0xFFFFU, odr_ & ~v & 0xFFFFU);
            return;
        case lckr: {
            // The key: LCKK=1 with the pins, LCKK=0 with the same, LCKK=1 again, then a read.
            if (is_set(lckr_, 16) && lock_step_ == 4) {
                break;  // locked until reset
            }
            const std::uint32_t pins = v & 0xFFFFU;
            const bool key = (v & lckk) != 0;
            const bool same = pins == (lckr_ & 0xFFFFU);
            if (key && lock_step_ == 0) {
                lock_step_ = 1;
            } else if (!key && lock_step_ == 1 && same) {
                lock_step_ = 2;
            } else if (key && lock_step_ == 2 && same) {
                lock_step_ = 3;
            } else {
                lock_step_ = key ? 1 : 0;
            }
            lckr_ = pins;
            break;
        }
        case afrl:
            afr_[0] = configured(afr_[0], v, 4, 0);
            break;
        case afrh:
            afr_[1] = configured(afr_[1], v, 4, 8);
            break;
        default:
            break;
    }
    notify_level_changes(before);
}

}  // namespace emu
