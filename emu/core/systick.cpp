#include "core/systick.hpp"

namespace emu {

namespace {

constexpr std::uint32_t csr_enable = 1U << 0;
constexpr std::uint32_t csr_tickint = 1U << 1;
constexpr std::uint32_t csr_clksource = 1U << 2;
constexpr std::uint32_t csr_countflag = 1U << 16;
constexpr std::uint32_t counter_mask = 0x00FF'FFFF;
// The STM32F4's external SysTick reference is HCLK / 8.
constexpr duration external_reference_divider = 8;

}  // namespace

systick::systick(event_queue& events, exception_state& exceptions, std::function<instant()> now,
                 std::function<duration()> core_cycle)
    : events_{events},
      exceptions_{exceptions},
      now_{std::move(now)},
      core_cycle_{std::move(core_cycle)} {}

void systick::reset() {
    events_.cancel(zero_event_);
    enabled_ = tickint_ = processor_clock_ = countflag_ = stopped_ = false;
    reload_ = 0;
    anchor_time_ = 0;
    anchor_value_ = 0;
    first_reload_.reset();
}

duration systick::count_period() const {
    return core_cycle_() * (processor_clock_ ? 1 : external_reference_divider);
}

// Counting from anchor_value_: 0 after anchor_value_ counts, then RVR on the next, then down.
std::uint32_t systick::value_at(instant t) const {
    if (!enabled_ || stopped_ || halted_) {
        return anchor_value_;
    }
    const std::uint64_t counts = (t - anchor_time_) / count_period();
    if (counts <= anchor_value_) {
        return anchor_value_ - static_cast<std::uint32_t>(counts);
    }
    if (reload_ == 0) {
        return 0;
    }
    const std::uint64_t since_reload = (counts - anchor_value_ - 1) % (std::uint64_t{reload_} + 1);
    return reload_ - static_cast<std::uint32_t>(since_reload);
}

void systick::anchor_now() {
    const instant t = now_();
    anchor_value_ = value_at(t);
    anchor_time_ = t;
}

void systick::schedule_next_zero() {
    events_.cancel(zero_event_);
    if (!enabled_ || stopped_ || halted_) {
        return;
    }
    // The next count from 1 to 0 after the anchor.
    std::uint64_t counts = 0;
    if (anchor_value_ > 0) {
        counts = anchor_value_;
    } else if (reload_ > 0) {
        counts = std::uint64_t{reload_} + 1;  // the reload, then reload_ counts down
    } else {
        return;  // RVR 0: the counter stays at 0 and never fires
    }
    zero_event_ = events_.schedule(anchor_time_ + counts * count_period(),
                                   [this](instant at) { on_zero(at); });
}

void systick::on_zero(instant at) {
    zero_event_ = 0;
    countflag_ = true;
    if (tickint_) {
        exceptions_.set_pending(exception::systick);
    }
    anchor_time_ = at;
    anchor_value_ = 0;
    schedule_next_zero();
}

std::uint32_t systick::read_csr() {
    const std::uint32_t value = (enabled_ ? csr_enable : 0U) | (tickint_ ? csr_tickint : 0U) |
                                (processor_clock_ ? csr_clksource : 0U) |
                                (countflag_ ? csr_countflag : 0U);
    countflag_ = false;
    return value;
}

void systick::write_csr(std::uint32_t value) {
    anchor_now();
    const bool was_enabled = enabled_;
    enabled_ = (value & csr_enable) != 0;
    tickint_ = (value & csr_tickint) != 0;
    processor_clock_ = (value & csr_clksource) != 0;
    if (!enabled_) {
        first_reload_.reset();
    } else if (!was_enabled) {
        first_reload_ = anchor_time_ + (std::uint64_t{anchor_value_} + 1) * count_period();
    }
    schedule_next_zero();
}

void systick::write_rvr(std::uint32_t value) {
    anchor_now();
    reload_ = value & counter_mask;
    schedule_next_zero();
}

std::uint32_t systick::cvr() {
    return value_at(now_());
}

void systick::write_cvr() {
    anchor_time_ = now_();
    anchor_value_ = 0;
    countflag_ = false;
    schedule_next_zero();
}

void systick::before_clock_change() {
    anchor_now();
}

void systick::after_clock_change() {
    schedule_next_zero();
}

void systick::set_halted(bool halted) {
    if (halted == halted_) {
        return;
    }
    anchor_now();
    halted_ = halted;
    schedule_next_zero();
}

void systick::stop_counting() {
    anchor_now();
    stopped_ = true;
    events_.cancel(zero_event_);
}

}  // namespace emu
