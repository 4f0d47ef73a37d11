#pragma once
// The SysTick timer (ARMv7-M B3.3): a 24-bit down-counter on the processor clock (CLKSOURCE 1)
// or the external reference, HCLK / 8 on the STM32F4 (CLKSOURCE 0). Counting from 1 to 0 sets
// COUNTFLAG and, with TICKINT, pends the SysTick exception; the next clock reloads it from RVR.
// Any write to CVR clears it and COUNTFLAG.
#include <cstdint>
#include <functional>
#include <optional>

#include "core/event_queue.hpp"
#include "core/exception_state.hpp"

namespace emu {

class systick {
  public:
    // now(): the board's time; core_cycle(): the length of a processor clock now.
    systick(event_queue& events, exception_state& exceptions, std::function<instant()> now,
            std::function<duration()> core_cycle);

    void reset();
    std::uint32_t read_csr();  // reading clears COUNTFLAG
    void write_csr(std::uint32_t value);
    std::uint32_t rvr() const { return reload_; }
    void write_rvr(std::uint32_t value);
    std::uint32_t cvr();
    void write_cvr();
    // STK_CALIB (PM0214 4.5.4, RM0090's SysTick calibration value): NOREF 0, the HCLK / 8
    // reference is there; SKEW 1, TENMS not exact; TENMS 18750, 1 ms at 150 MHz / 8.
    static constexpr std::uint32_t calib = 1U << 30 | 18'750;

    // The processor clock is about to change: the count so far is kept.
    void before_clock_change();
    void after_clock_change();
    // A fault to watch: the counter stops where it is and never pends again.
    void stop_counting();
    // The processor halted for debugging: the counter does not decrement (PM0214 4.5).
    void set_halted(bool halted);
    // When the counter first took RVR after it was last enabled (it counts down to 0 from CVR
    // first); none while disabled.
    std::optional<instant> first_reload() const { return first_reload_; }

  private:
    duration count_period() const;
    std::uint32_t value_at(instant t) const;
    void anchor_now();
    void schedule_next_zero();
    void on_zero(instant at);

    event_queue& events_;
    exception_state& exceptions_;
    std::function<instant()> now_;
    std::function<duration()> core_cycle_;

    bool enabled_ = false;
    bool tickint_ = false;
    bool processor_clock_ = false;  // CLKSOURCE
    bool countflag_ = false;
    bool stopped_ = false;
    bool halted_ = false;
    std::uint32_t reload_ = 0;
    // While enabled the counter held anchor_value_ at anchor_time_.
    instant anchor_time_ = 0;
    std::uint32_t anchor_value_ = 0;
    event_queue::handle zero_event_ = 0;
    std::optional<instant> first_reload_;
};

}  // namespace emu
