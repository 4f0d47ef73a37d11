#pragma once
// How much of the board's virtual time a live run lets pass for the wall time that passed: at
// a chosen speed, paused, or as fast as the board goes. The caller reads the wall clock and
// hands it in; the board itself never sees it.
#include <chrono>
#include <cstdint>
#include <deque>
#include <optional>

namespace live {

// 0 is paused; max_speed runs as fast as the board goes.
using speed = int;
inline constexpr speed max_speed = -1;
inline constexpr speed chosen_speeds[] = {0, 1, 2, 5, 10, 50};

bool is_speed(speed s);

using wall_time = std::chrono::nanoseconds;  // since any fixed origin

class pacer {
  public:
    // A flat-out slice: short, so that requests are taken between slices without delay.
    static constexpr std::int64_t max_speed_slice_us = 50'000;
    // Behind by more wall time than this (the board is slower than the speed asks), the pace
    // starts afresh from where the board is rather than racing to catch up.
    static constexpr wall_time max_lag = std::chrono::milliseconds(200);

    explicit pacer(speed initial) : speed_{initial} {}

    speed current() const { return speed_; }
    void set(speed s, wall_time now, std::int64_t board_us);

    // The virtual time, in whole milliseconds as microseconds, that the board should reach by
    // wall time now; never below board_us rounded down to a millisecond.
    std::int64_t target_us(wall_time now, std::int64_t board_us);

    // The board is at board_us at wall time now: for the pace actually reached.
    void reached(wall_time now, std::int64_t board_us);
    // Virtual seconds per wall second over about the last second; 0 when paused.
    double actual() const;

  private:
    void anchor(wall_time now, std::int64_t board_us);

    speed speed_;
    std::optional<wall_time> anchor_wall_;
    std::int64_t anchor_us_ = 0;
    struct sample {
        wall_time wall;
        std::int64_t us;
    };
    std::deque<sample> window_;
};

}  // namespace live
