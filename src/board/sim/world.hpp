#pragma once
// The simulated board: a virtual clock that jumps from event to event, the state of the
// simulated pins, converters, button and display, and the events a run produces.
#include <array>
#include <cstdint>
#include <functional>
#include <string>
#include <utility>
#include <vector>

#include "board/adc.hpp"
#include "board/common/frame_buffer.hpp"
#include "board/common/press_latch.hpp"
#include "board/device.hpp"
#include "board/gpio.hpp"
#include "board/kernel.hpp"
#include "scenario/event.hpp"

namespace sim {

// Thrown out of the firmware when the run reaches its end time.
struct run_ended {};

// Thrown out of the firmware once the fatal-error indication has started.
struct fatal_error_stop {
    std::string message;
    int line;
};

struct pin_model {
    bool configured = false;
    stm32::gpio::gpio_port_configuration config{};
    bool output_level = false;  // what the output register drives
    bool input_level = false;   // what the outside world drives, for inputs
};

struct gpio_model {
    std::array<bool, stm32::device::gpio_port_count> port_clocked{};
    std::array<std::array<pin_model, 16>, stm32::device::gpio_port_count> pins{};

    pin_model& pin(stm32::device::gpio_point point) {
        return pins[static_cast<std::size_t>(point.port)][point.pin];
    }
};

struct converter_model {
    bool clocked = false;
    bool on = false;
    stm32::adc::adc_resolution resolution = stm32::adc::adc_resolution::adc_resolution_12_bits;
    stm32::adc::data_alignment alignment = stm32::adc::data_alignment::right_aligned;
    bool continuous = false;
    bool eoc_each_conversion = false;
    stm32::adc::regular_channel_conversion_trigger trigger = stm32::adc::software_triggered;
    std::array<stm32::adc::regular_channel_conversion, stm32::adc::max_regular_conversions>
        sequence{};
    std::size_t sequence_length = 0;  // 0 until a sequence is configured
    bool converting = false;
    kernel::clock_reading conversion_end = 0;
    std::uint16_t sampled = 0;  // the value the running conversion will deliver
    std::uint16_t data = 0;
    bool eoc = false;
    bool never_finishes = false;  // a broken converter, for fault tests
};

struct common_adc_model {
    stm32::adc::multi_adc_mode_selections mode = stm32::adc::multi_adc_mode_selections::independent;
    stm32::adc::adc_prescalars prescalar = stm32::adc::adc_prescalars::pclk2_div_2;
    stm32::adc::multi_adc_dma_modes dma_mode = stm32::adc::multi_adc_dma_modes::disabled;
    stm32::adc::sampling_delay_selections sampling_delay =
        stm32::adc::sampling_delay_selections::sampling_delay_5_cycles;
};

struct button_model {
    bool initialized = false;
    bool use_rising_edge = true;
    board::press_latch latch{0};
};

// The display's frame: 280 x 328 pixel clocks at 6 MHz, 30 processor ticks each; its vertical
// blanking begins with line 324, after the syncs, the back porch and the 320 active lines.
inline constexpr kernel::clock_reading pixel_clock_period = 30;
inline constexpr kernel::clock_reading line_period = 280 * pixel_clock_period;
inline constexpr kernel::clock_reading frame_period = 328 * line_period;
inline constexpr kernel::clock_reading blanking_into_frame = 324 * line_period;

struct display_model {
    bool initialized = false;
    std::array<board::frame_buffer, 2> buffers{};
    std::size_t visible = 0;
    // Frames count from when the display controller started, at the end of the set-up.
    kernel::clock_reading frames_from = 0;
    const board::frame_buffer& shown() const { return buffers[visible]; }
    // The first vertical blanking after t.
    kernel::clock_reading next_blanking_after(kernel::clock_reading t) const {
        const kernel::clock_reading first = frames_from + blanking_into_frame;
        return t < first ? first : first + ((t - first) / frame_period + 1) * frame_period;
    }
};
// The converter's clock: APB2 at 90 MHz over the prescaler.
inline constexpr std::int64_t apb2_hz = 90'000'000;

class world {
  public:
    // The one simulated board of this process.
    static world& instance();

    // A fresh board at time 0: nothing clocked or configured, no inputs, no end time.
    void reset();

    // Set-up of a run.
    void set_end_time(kernel::clock_reading end) { end_time_ = end; }
    void set_count_source(std::function<std::uint16_t(kernel::clock_reading)> source) {
        count_source_ = std::move(source);
    }
    void set_event_sink(std::function<void(const scenario::event&)> sink) {
        sink_ = std::move(sink);
    }
    // An outside level on an input pin from time at on; inputs at the same time apply in the
    // order given, then the interrupts they cause run.
    void schedule_input(kernel::clock_reading at, stm32::device::gpio_point point, bool level);

    // Calls probe at every multiple of period the clock passes (for waveforms); 0 stops it.
    void set_probe(kernel::clock_reading period, std::function<void(kernel::clock_reading)> probe) {
        probe_period_ = period;
        probe_ = std::move(probe);
        next_probe_ = period == 0 ? 0 : (now_ / period + 1) * period;
    }

    // A live run's pacing: asked before the clock moves to t, it may hold the clock there until
    // the wall clock lets t come, and says whether it held it (inputs may have come meanwhile).
    // Batch runs have none.
    void set_pacing(std::function<bool(kernel::clock_reading)> pacing) {
        pacing_ = std::move(pacing);
    }

    // The board's time: processor cycles since power-up.
    kernel::clock_reading now() const { return now_; }
    // The kernel's clock: cycles since the tick started (at power-up on a bare board).
    kernel::clock_reading clock() const { return now_ - tick_start_; }
    kernel::clock_reading tick_start() const { return tick_start_; }
    // The kernel tick that last ended a delay, on the whole microsecond since power-up (0 before
    // the first): the cuff model's clock, as the emulated board keeps it. Both programs share
    // these ticks exactly, where the image's other work lies a few cycles apart in them.
    void note_wake_up(kernel::clock_reading tick) { last_wake_up_ = tick; }
    kernel::clock_reading last_wake_up() const {
        return last_wake_up_ / kernel::ticks_per_microsecond * kernel::ticks_per_microsecond;
    }

    // The image's reset path, from power-up to its main procedure: its time passes (inputs apply
    // on the way), the tick starts, and the main procedure's own set-up runs up to its first
    // line write. A run calls this once, before the main procedure.
    void run_reset_path();

    // Moves the clock to t, applying the inputs on the way; past the end time the run ends
    // there (run_ended is thrown).
    void advance_to(kernel::clock_reading t);
    void advance_by(kernel::clock_reading span) { advance_to(now_ + span); }
    // The logic's work between a board call and the next conversion's start, charged there.
    void charge_before_next_conversion(kernel::clock_reading span) { before_conversion_ += span; }
    kernel::clock_reading take_charge_before_conversion() {
        return std::exchange(before_conversion_, 0);
    }

    void emit(const scenario::event& e);
    std::uint16_t next_count() { return count_source_ ? count_source_(now_) : 0; }

    gpio_model gpio;
    std::array<converter_model, 3> converters{};
    common_adc_model adc_common;
    button_model button;
    display_model display;
    int protected_actions = 0;
    // Whether the run starts from power-up, or from another reset (a debugger's) with the panel
    // perhaps out of sleep.
    bool from_power_on = true;

  private:
    struct scheduled_input {
        kernel::clock_reading time;
        stm32::device::gpio_point point;
        bool level;
    };
    void apply_inputs_at(kernel::clock_reading t);

    kernel::clock_reading now_ = 0;
    kernel::clock_reading tick_start_ = 0;
    kernel::clock_reading last_wake_up_ = 0;
    kernel::clock_reading before_conversion_ = 0;
    kernel::clock_reading end_time_ = ~kernel::clock_reading{0};
    std::vector<scheduled_input> inputs_;  // sorted by time, stable
    std::size_t next_input_ = 0;
    std::function<std::uint16_t(kernel::clock_reading)> count_source_;
    std::function<void(const scenario::event&)> sink_;
    kernel::clock_reading probe_period_ = 0;
    kernel::clock_reading next_probe_ = 0;
    std::function<void(kernel::clock_reading)> probe_;
    std::function<bool(kernel::clock_reading)> pacing_;
};

// The button's interrupt handler (EXTI line 0), defined with the button.
void exti0_interrupt();

}  // namespace sim
