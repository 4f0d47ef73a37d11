#pragma once
// The state of the main procedure and its steps. One object lives in the main procedure's
// frame; nothing else reads or writes it.
#include <array>
#include <cstdint>

#include "board/adc.hpp"
#include "board/device.hpp"
#include "board/gpio.hpp"
#include "board/kernel.hpp"
#include "sample_buffer.hpp"

class monitor {
  public:
    // The set-up of the lines, the button and the converter, in dependency order.
    void start_up();
    // A live reading that drives all four lines low, one query of the button; then either a
    // whole measurement or a second reading and 100 ms of rest.
    void monitoring_pass();

    // Periods of the loops, each counted from a fresh clock reading after the step's work.
    static constexpr std::int32_t idle_period_ms = 100;
    static constexpr std::int32_t inflation_period_ms = 75;
    static constexpr std::int32_t settling_pause_ms = 100;
    static constexpr std::int32_t recording_period_ms = 190;
    static constexpr std::int32_t search_step_ms = 1;

    // The inflation stops above this pressure; the recording runs while the previous sample
    // lies in recording_floor_mmhg < p <= recording_ceiling_mmhg.
    static constexpr std::uint32_t inflation_target_mmhg = 170;
    static constexpr std::uint32_t recording_floor_mmhg = 70;
    static constexpr std::uint32_t recording_ceiling_mmhg = 210;

    // A cuff that leaks or a sensor that reads low must not keep the pump running: past this
    // the inflation ends as if the target had been reached.
    static constexpr std::int32_t max_inflation_ms = 60'000;

    // A conversion takes about 7 us; one that has not ended after this never will.
    static constexpr std::int32_t conversion_timeout_ms = 1;

    static constexpr std::uint32_t first_korotkoff_line_y = 50;
    static constexpr std::uint32_t korotkoff_line_spacing = 25;

  private:
    enum class line_changes { none, clear_all, set_all };

    void initialize_ports();
    void configure_analog_input();
    void live_reading(line_changes changes);

    void measure();
    void erase_previous_list() const;
    void inflate();
    void apply_release_pattern();
    void record();
    void list_korotkoff_points();

    sample_buffer pressurearray;
    const stm32::device::analog_to_digital_converter converter = stm32::device::adc_1;
    static constexpr std::uint8_t input_channel = 5;
    const stm32::device::gpio_point input = stm32::device::pa5;
    const stm32::device::gpio_point solenoid_valve = stm32::device::pd12;
    const stm32::device::gpio_point motor = stm32::device::pd13;
    const stm32::device::gpio_point enable_a = stm32::device::pd14;
    const stm32::device::gpio_point enable_b = stm32::device::pd15;
    const std::array<stm32::device::gpio_point, 4> ports{solenoid_valve, motor, enable_a, enable_b};
    static constexpr std::array<stm32::adc::regular_channel_conversion, 1> all_regular_conversions{
        {{input_channel, stm32::adc::channel_sampling_times::sample_144_cycles}}};
    std::uint32_t raw = 0;
    std::uint32_t volts = 0;
    std::uint32_t pressure = 0;
    std::uint32_t pressure_total = 0;
    std::int32_t x_pos = 0;
    std::uint32_t var_a = 0;
    std::uint32_t var_b = 0;
    std::uint32_t var_c = 0;
    std::uint32_t inc = first_korotkoff_line_y;
};
