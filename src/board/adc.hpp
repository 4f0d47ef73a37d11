#pragma once
// The analog-to-digital converters: configuration, conversion and status.
#include <cstdint>
#include <span>

#include "board/device.hpp"
#include "board/kernel.hpp"

namespace stm32::adc {

using device::analog_to_digital_converter;

// Enumerator values are the chip's register field values.
enum class multi_adc_mode_selections : std::uint8_t {
    independent = 0b00000,
    dual_combined_regular_injected_simultaneous = 0b00001,
    dual_combined_regular_simultaneous_alternate_trigger = 0b00010,
    dual_injected_simultaneous = 0b00101,
    dual_regular_simultaneous = 0b00110,
    dual_interleaved = 0b00111,
    dual_alternate_trigger = 0b01001,
    triple_combined_regular_injected_simultaneous = 0b10001,
    triple_combined_regular_simultaneous_alternate_trigger = 0b10010,
    triple_injected_simultaneous = 0b10101,
    triple_regular_simultaneous = 0b10110,
    triple_interleaved = 0b10111,
    triple_alternate_trigger = 0b11001
};
enum class adc_prescalars : std::uint8_t {
    pclk2_div_2 = 0,
    pclk2_div_4 = 1,
    pclk2_div_6 = 2,
    pclk2_div_8 = 3
};
enum class multi_adc_dma_modes : std::uint8_t {
    disabled = 0,
    dma_mode_1 = 1,
    dma_mode_2 = 2,
    dma_mode_3 = 3
};
// 5 + n cycles between the two sampling phases of the interleaved modes, n = 0..15.
enum class sampling_delay_selections : std::uint8_t {
    sampling_delay_5_cycles = 0,
    sampling_delay_6_cycles,
    sampling_delay_7_cycles,
    sampling_delay_8_cycles,
    sampling_delay_9_cycles,
    sampling_delay_10_cycles,
    sampling_delay_11_cycles,
    sampling_delay_12_cycles,
    sampling_delay_13_cycles,
    sampling_delay_14_cycles,
    sampling_delay_15_cycles,
    sampling_delay_16_cycles,
    sampling_delay_17_cycles,
    sampling_delay_18_cycles,
    sampling_delay_19_cycles,
    sampling_delay_20_cycles
};
enum class adc_resolution : std::uint8_t {
    adc_resolution_12_bits = 0,
    adc_resolution_10_bits = 1,
    adc_resolution_8_bits = 2,
    adc_resolution_6_bits = 3
};
enum class data_alignment : std::uint8_t { right_aligned = 0, left_aligned = 1 };
enum class channel_sampling_times : std::uint8_t {
    sample_3_cycles = 0,
    sample_15_cycles = 1,
    sample_28_cycles = 2,
    sample_56_cycles = 3,
    sample_84_cycles = 4,
    sample_112_cycles = 5,
    sample_144_cycles = 6,
    sample_480_cycles = 7
};

inline constexpr std::uint8_t last_channel = 18;
inline constexpr std::size_t max_regular_conversions = 16;

struct regular_channel_conversion {
    std::uint8_t channel;  // 0..18
    channel_sampling_times sample_time;
};
// Entry k is rank k + 1 of the sequence; 1..16 entries.
using regular_channel_conversions = std::span<const regular_channel_conversion>;

enum class external_trigger_enabler : std::uint8_t {
    trigger_disabled = 0,
    trigger_rising_edge = 1,
    trigger_falling_edge = 2,
    trigger_both_edges = 3
};
// The timer or EXTI event that starts a regular sequence (EXTSEL values).
enum class external_events_regular_group : std::uint8_t {
    timer1_cc1 = 0,
    timer1_cc2,
    timer1_cc3,
    timer2_cc2,
    timer2_cc3,
    timer2_cc4,
    timer2_trgo,
    timer3_cc1,
    timer3_trgo,
    timer4_cc4,
    timer5_cc1,
    timer5_cc2,
    timer5_cc3,
    timer8_cc1,
    timer8_trgo,
    exti_line11
};
struct regular_channel_conversion_trigger {
    external_trigger_enabler enabler;
    external_events_regular_group event;  // unused while the trigger is disabled
};
inline constexpr regular_channel_conversion_trigger software_triggered{
    external_trigger_enabler::trigger_disabled, external_events_regular_group::timer1_cc1};

// Enumerator values are the bit numbers in the status register.
enum class adc_status_flag : std::uint8_t {
    analog_watchdog_event_occurred = 0,
    regular_channel_conversion_complete = 1,  // EOC
    injected_channel_conversion_complete = 2,
    injected_channel_conversion_started = 3,
    regular_channel_conversion_started = 4,
    overrun = 5
};

// Time the converter needs after power-on before its first conversion.
inline constexpr kernel::time_span adc_stabilization = kernel::microseconds(3);

// Each configuration call checks afterwards that the converter holds the new setting.
void configure_common_properties(multi_adc_mode_selections mode, adc_prescalars prescalar,
                                 multi_adc_dma_modes dma_mode,
                                 sampling_delay_selections sampling_delay);
void configure_unit(analog_to_digital_converter converter, adc_resolution resolution,
                    data_alignment alignment);
void configure_regular_conversions(analog_to_digital_converter converter, bool continuous,
                                   regular_channel_conversion_trigger trigger, bool enable_eoc,
                                   regular_channel_conversions conversions);

// On and settled on return: waits adc_stabilization after switching on, not at all if on.
void enable(analog_to_digital_converter converter);
bool enabled(analog_to_digital_converter converter);

// The converter must be on with a sequence of at least one entry.
void start_conversion(analog_to_digital_converter converter);

// Whether the flag is up; only reads it.
bool status(analog_to_digital_converter converter, adc_status_flag flag);

// Returns once the flag is up (success true) or timeout has passed (success false); the
// deadline is tested before each read of the flag, so a zero timeout never reads it.
void poll_for_status(analog_to_digital_converter converter, adc_status_flag flag, bool& success,
                     kernel::time_span timeout);

// The latest conversion's count (0..4095 at 12 bits right-aligned); clears the
// end-of-conversion flag, so each poll for it waits for its own conversion.
std::uint16_t conversion_value(analog_to_digital_converter converter);

}  // namespace stm32::adc
