#include "chip/iwdg.hpp"

#include "chip/register_bits.hpp"

namespace emu {

namespace {

constexpr std::uint32_t kr = 0x00;
constexpr std::uint32_t pr = 0x04;
constexpr std::uint32_t rlr = 0x08;
constexpr std::uint32_t sr = 0x0C;
constexpr std::uint32_t key_unlock = 0x5555;
constexpr std::uint32_t key_reload = 0xAAAA;
constexpr std::uint32_t key_start = 0xCCCC;
constexpr std::uint32_t pvu = bit(0);
constexpr std::uint32_t rvu = bit(1);
// An update crosses into the LSI domain in up to five LSI periods (RM0090 21.4.4).
constexpr std::uint64_t update_lsi_periods = 5;

}  // namespace

void iwdg::reset() {
    core_.events().cancel(expiry_);
    running_ = false;
    unlocked_ = false;
    pr_ = 0;
    rlr_ = 0xFFF;
    sr_ = 0;
}

duration iwdg::count_period() const {
    // PR 0..6: /4 .. /256; 7 is /256 too.
    const std::uint64_t divider = std::uint64_t{4} << (pr_ < 6 ? pr_ : 6);
    return divider * units_per_second / lsi_hz_;
}

void iwdg::reload_counter() {
    core_.events().cancel(expiry_);
    // The counter counts down from RLR and the chip resets as the count at 0 ends: RLR + 1
    // counts (RM0090 table 107: 0.125 ms at RLR 0, 512 ms at 0xFFF, for /4 at 32 kHz).
    expiry_ = core_.events().schedule(core_.now() + (std::uint64_t{rlr_} + 1) * count_period(),
                                      [this](instant) {
                                          expiry_ = 0;
                                          core_.request_reset(reset_cause::watchdog);
                                      });
    if (refreshed_) {
        refreshed_(core_.now());
    }
}

void iwdg::schedule_update_done(std::uint32_t flag) {
    sr_ |= flag;
    core_.events().schedule(core_.now() + update_lsi_periods * units_per_second / lsi_hz_,
                            [this, flag](instant) { sr_ &= ~flag; });
}

std::uint32_t iwdg::read(std::uint32_t offset, unsigned size) {
    std::uint32_t value = 0;
    switch (offset & ~3U) {
        case pr:
            value = pr_;
            break;
        case rlr:
            value = rlr_;
            break;
        case sr:
            value = sr_;
            break;
        default:
            break;  // KR is write-only
    }
    return lanes_of_word(value, offset, size);
}

void iwdg::write(std::uint32_t offset, std::uint32_t value, unsigned size) {
    const std::uint32_t v = merge_into_word(0, offset, value, size) & 0xFFFFU;
    switch (offset & ~3U) {
        case kr:
            if (v == key_unlock) {
                unlocked_ = true;
            } else if (v == key_reload) {
                unlocked_ = false;
                if (running_) {
                    reload_counter();
                }
            } else if (v == key_start) {
                unlocked_ = false;
                if (!running_) {
                    running_ = true;
                    clocks_.force_lsi_on();
                    reload_counter();
                }
            } else {
                unlocked_ = false;
            }
            break;
        case pr:
            if (unlocked_) {
                pr_ = v & 7U;
                schedule_update_done(pvu);
            }
            break;
        case rlr:
            if (unlocked_) {
                rlr_ = v & 0xFFFU;
                schedule_update_done(rvu);
            }
            break;
        default:
            break;
    }
}

}  // namespace emu
