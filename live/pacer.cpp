#include "live/pacer.hpp"

#include <algorithm>

namespace live {

namespace {

constexpr std::int64_t us_per_ms = 1000;
constexpr wall_time pace_window = std::chrono::seconds(1);

std::int64_t whole_ms(std::int64_t us) {
    return us / us_per_ms * us_per_ms;
}

}  // namespace

bool is_speed(speed s) {
    return s == max_speed || std::find(std::begin(chosen_speeds), std::end(chosen_speeds), s) !=
                                 std::end(chosen_speeds);
}

void pacer::anchor(wall_time now, std::int64_t board_us) {
    anchor_wall_ = now;
    anchor_us_ = board_us;
}

void pacer::set(speed s, wall_time now, std::int64_t board_us) {
    speed_ = s;
    anchor(now, board_us);
    window_.clear();
}

std::int64_t pacer::target_us(wall_time now, std::int64_t board_us) {
    const std::int64_t floor = whole_ms(board_us);
    if (speed_ == 0) {
        return floor;
    }
    if (speed_ == max_speed) {
        return whole_ms(board_us + max_speed_slice_us);
    }
    if (!anchor_wall_ || now - *anchor_wall_ > max_lag + (board_us - anchor_us_) *
                                                             std::chrono::microseconds(1) /
                                                             speed_) {
        // Behind the pace (or never started): go on from here at the speed.
        anchor(now, board_us);
    }
    const auto elapsed_us =
        std::chrono::duration_cast<std::chrono::microseconds>(now - *anchor_wall_).count();
    return std::max(floor, whole_ms(anchor_us_ + elapsed_us * speed_));
}

void pacer::reached(wall_time now, std::int64_t board_us) {
    window_.push_back({now, board_us});
    while (window_.size() > 2 && now - window_[1].wall >= pace_window) {
        window_.pop_front();
    }
}

double pacer::actual() const {
    if (speed_ == 0 || window_.size() < 2) {
        return 0.0;
    }
    const sample& first = window_.front();
    const sample& last = window_.back();
    const auto wall_us =
        std::chrono::duration_cast<std::chrono::microseconds>(last.wall - first.wall).count();
    return wall_us <= 0 ? 0.0
                        : static_cast<double>(last.us - first.us) / static_cast<double>(wall_us);
}

}  // namespace live
