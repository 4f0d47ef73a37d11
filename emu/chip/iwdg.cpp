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
constexpr std::uint32_t counter_at_reset = 0xFFF;
// An update crosses into the LSI domain in up to five LSI periods (RM0090 21.4.4).
constexpr std::uint64_t update_lsi_periods = 5;

}  // namespace

void iwdg::reset() {
    core_.events().cancel(expiry_);
    core_.events().cancel(pr_update_.done);
    core_.events().cancel(rlr_update_.done);
    pr_update_.stuck = false;
    rlr_update_.stuck = false;
    running_ = false;
    unlocked_ = false;
    pr_ = 0;
    rlr_ = counter_at_reset;
}

duration iwdg::count_period() const {
    // PR 0..6: /4 .. /256; 7 is /256 too.
    const std::uint64_t divider = std::uint64_t{4} << (pr_ < 6 ? pr_ : 6);
    return divider * units_per_second / lsi_hz_;
}

void iwdg::set_frozen(bool frozen) {
    if (frozen == frozen_) {
        return;
    }
    const std::uint32_t count = running_ ? count_now() : 0U;
    frozen_ = frozen;
    if (running_) {
        load_counter(count);
    }
}

void iwdg::load_counter(std::uint32_t count) {
    core_.events().cancel(expiry_);
    loaded_count_ = count;
    loaded_at_ = core_.now();
    if (frozen_) {
        return;  // it counts from here once the freeze ends
    }
    // The chip resets as the count at 0 ends: count + 1 counts (RM0090 table 107: 0.125 ms at
    // RLR 0, 512 ms at 0xFFF, for /4 at 32 kHz).
    expiry_ = core_.events().schedule(core_.now() + (std::uint64_t{count} + 1) * count_period(),
                                      [this](instant) {
                                          expiry_ = 0;
                                          core_.request_reset(reset_cause::watchdog);
                                      });
}

std::uint32_t iwdg::count_now() const {
    if (frozen_) {
        return loaded_count_;
    }
    // Less than count + 1 periods have passed, or the chip would have reset.
    const std::uint64_t counted = (core_.now() - loaded_at_) / count_period();
    return counted >= loaded_count_ ? 0U : loaded_count_ - static_cast<std::uint32_t>(counted);
}

void iwdg::start_update(update& u, std::function<void()> apply) {
    if (updates_broken_) {
        u.stuck = true;
        return;
    }
    u.done = core_.events().schedule(core_.now() + update_lsi_periods * units_per_second / lsi_hz_,
                                     [&u, apply = std::move(apply)](instant) {
                                         u.done = 0;
                                         apply();
                                     });
}

void iwdg::set_prescaler(std::uint32_t value) {
    const std::uint32_t count = running_ ? count_now() : 0U;
    pr_ = value;
    if (running_) {
        load_counter(count);  // the rest of the count at the new rate
    }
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
            for (const update* u : {&pr_update_, &rlr_update_}) {
                value |= core_.events().scheduled(u->done) || u->stuck ? u->flag : 0U;
            }
            break;
        default:
            break;  // KR is write-only
    }
    return lanes_of_word(value, offset, size);
}

void iwdg::write(std::uint32_t offset, std::uint32_t value, unsigned size) {
    const std::uint32_t v = merge_into_word(0, offset, value, size) & 0xFFFFU;
    // PR and RLR change only while unlocked and while no update of their own is on its way.
    const auto take = [this](update& u, std::function<void()> apply) {
        if (unlocked_ && !core_.events().scheduled(u.done) && !u.stuck) {
            start_update(u, std::move(apply));
        }
    };
    switch (offset & ~3U) {
        case kr:
            unlocked_ = v == key_unlock;
            if (v == key_reload && running_) {
                load_counter(rlr_);
                if (refreshed_) {
                    refreshed_(core_.now());
                }
            } else if (v == key_start && !running_) {
                running_ = true;
                clocks_.force_lsi_on();
                load_counter(counter_at_reset);
                if (refreshed_) {
                    refreshed_(core_.now());
                }
            }
            break;
        case pr:
            take(pr_update_, [this, v] { set_prescaler(v & 7U); });
            break;
        case rlr:
            take(rlr_update_, [this, v] { rlr_ = v & 0xFFFU; });  // counted from the next reload
            break;
        default:
            break;
    }
}

}  // namespace emu
