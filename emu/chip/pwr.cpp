#include "chip/pwr.hpp"

#include "chip/register_bits.hpp"

namespace emu {

namespace {

constexpr std::uint32_t cr = 0x00;
constexpr std::uint32_t csr = 0x04;
// CR: VOS[15:14], ODEN 16, ODSWEN 17. CSR: VOSRDY 14, ODRDY 16, ODSWRDY 17.
constexpr std::uint32_t cr_at_reset = 0x0000'C000;  // VOS scale 1
constexpr std::uint32_t oden = bit(16);
constexpr std::uint32_t odswen = bit(17);
constexpr std::uint32_t vosrdy = bit(14);
constexpr std::uint32_t odrdy = bit(16);
constexpr std::uint32_t odswrdy = bit(17);
constexpr std::uint32_t cr_writable = 0x000F'CFFF;
constexpr std::uint32_t csr_writable = 0x0000'0300;  // BRE, EWUP
// Regulator settling times, of the order the data sheet gives.
constexpr duration over_drive_time = microseconds(50);
constexpr duration switch_time = microseconds(20);

}  // namespace

void pwr::reset() {
    core_.events().cancel(over_drive_event_);
    core_.events().cancel(switch_event_);
    cr_ = cr_at_reset;
    csr_ = vosrdy;
}

bool pwr::over_drive_on() const {
    return (csr_ & odswrdy) != 0;
}

void pwr::break_over_drive() {
    over_drive_broken_ = true;
    core_.events().cancel(over_drive_event_);
}

unsigned pwr::voltage_scale() const {
    // VOS 11: scale 1, 10: scale 2, 01 (and the reserved 00): scale 3.
    const std::uint32_t vos = field(cr_, 14, 2);
    return vos == 3 ? 1 : vos == 2 ? 2 : 3;
}

std::uint32_t pwr::read(std::uint32_t offset, unsigned size) {
    const std::uint32_t value = (offset & ~3U) == cr ? cr_ : (offset & ~3U) == csr ? csr_ : 0U;
    return lanes_of_word(value, offset, size);
}

void pwr::write(std::uint32_t offset, std::uint32_t value, unsigned size) {
    const std::uint32_t word_offset = offset & ~3U;
    const std::uint32_t v = merge_into_word(read(word_offset, 4), offset, value, size);
    if (word_offset == csr) {
        csr_ = (csr_ & ~csr_writable) | (v & csr_writable);
        return;
    }
    if (word_offset != cr) {
        return;
    }
    const std::uint32_t previous = cr_;
    cr_ = (cr_ & ~cr_writable) | (v & cr_writable);
    // Over-drive first (ODEN, wait ODRDY), then the switch to it (ODSWEN, wait ODSWRDY).
    if ((cr_ & oden) == 0) {
        // Clearing ODEN clears ODSWEN too (RM0090 5.4.1).
        cr_ &= ~odswen;
        core_.events().cancel(over_drive_event_);
        core_.events().cancel(switch_event_);
        csr_ &= ~(odrdy | odswrdy);
    } else if ((previous & oden) == 0 && !over_drive_broken_) {
        over_drive_event_ = core_.events().schedule(core_.now() + over_drive_time,
                                                    [this](instant) { csr_ |= odrdy; });
    }
    if ((cr_ & odswen) == 0) {
        core_.events().cancel(switch_event_);
        csr_ &= ~odswrdy;
    } else if ((previous & odswen) == 0 && (cr_ & oden) != 0) {
        switch_event_ = core_.events().schedule(core_.now() + switch_time, [this](instant) {
            // The switch completes only once the over-drive itself is ready.
            if ((csr_ & odrdy) != 0) {
                csr_ |= odswrdy;
            }
        });
    }
    if (changed_) {
        changed_();
    }
}

}  // namespace emu
