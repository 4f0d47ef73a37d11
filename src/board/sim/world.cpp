#include "board/sim/world.hpp"

#include <algorithm>

#include "board/sim/image_work.hpp"

namespace sim {

world& world::instance() {
    static world the_board;
    return the_board;
}

void world::reset() {
    gpio = {};
    converters = {};
    adc_common = {};
    button = {};
    display.initialized = false;
    display.visible = 0;
    display.frames_from = 0;
    protected_actions = 0;
    from_power_on = true;
    now_ = 0;
    tick_start_ = 0;
    last_wake_up_ = 0;
    before_conversion_ = 0;
    end_time_ = ~kernel::clock_reading{0};
    inputs_.clear();
    next_input_ = 0;
    count_source_ = nullptr;
    sink_ = nullptr;
    probe_period_ = 0;
    next_probe_ = 0;
    probe_ = nullptr;
    pacing_ = nullptr;
}

void world::run_reset_path() {
    advance_by(image_work::reset_path);
    tick_start_ = now_;
    advance_by(image_work::main_procedure_set_up);
}

void world::schedule_input(kernel::clock_reading at, stm32::device::gpio_point point, bool level) {
    const auto position = std::upper_bound(
        inputs_.begin() + static_cast<std::ptrdiff_t>(next_input_), inputs_.end(), at,
        [](kernel::clock_reading t, const scheduled_input& s) { return t < s.time; });
    inputs_.insert(position, {at, point, level});
}

void world::advance_to(kernel::clock_reading t) {
    const kernel::clock_reading stop = std::min(t, end_time_);
    for (;;) {
        const bool input_due = next_input_ < inputs_.size() && inputs_[next_input_].time <= stop;
        const bool probe_due = probe_period_ != 0 && next_probe_ <= stop;
        const bool probe_first =
            probe_due && (!input_due || next_probe_ < inputs_[next_input_].time);
        if (pacing_) {
            const kernel::clock_reading next = probe_first ? next_probe_
                                               : input_due ? inputs_[next_input_].time
                                                           : stop;
            if (pacing_(std::max(now_, next))) {
                continue;
            }
        }
        if (probe_first) {
            now_ = std::max(now_, next_probe_);
            next_probe_ += probe_period_;
            probe_(now_);
        } else if (input_due) {
            const kernel::clock_reading at = inputs_[next_input_].time;
            now_ = std::max(now_, at);
            apply_inputs_at(at);
        } else {
            break;
        }
    }
    if (t > end_time_) {
        now_ = std::max(now_, end_time_);
        throw run_ended{};
    }
    now_ = std::max(now_, t);
}

void world::apply_inputs_at(kernel::clock_reading t) {
    bool pa0_rose = false;
    bool pa0_fell = false;
    for (; next_input_ < inputs_.size() && inputs_[next_input_].time == t; ++next_input_) {
        const scheduled_input& input = inputs_[next_input_];
        pin_model& pin = gpio.pin(input.point);
        if (pin.input_level == input.level) {
            continue;
        }
        pin.input_level = input.level;
        emit({.time = now_,
              .kind = scenario::event_kind::input_changed,
              .point = input.point,
              .value = input.level ? 1U : 0U});
        if (input.point == stm32::device::pa0) {
            if (input.level) {
                pa0_rose = true;
                emit({.time = now_, .kind = scenario::event_kind::press});
            } else {
                pa0_fell = true;
            }
        }
    }
    // The handler runs after the edges of this instant: it sees the pin as they left it.
    const bool edge_seen = button.use_rising_edge ? pa0_rose : pa0_fell;
    if (button.initialized && edge_seen && protected_actions == 0) {
        exti0_interrupt();
    }
}

void world::emit(const scenario::event& e) {
    if (sink_) {
        sink_(e);
    }
}

}  // namespace sim
