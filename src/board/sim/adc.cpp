// The simulated converters: configuration held only when clocked, conversions that take their
// real time, and the end-of-conversion flag cleared by reading the result.
#include "board/adc.hpp"

#include "board/common/adc_sequence.hpp"
#include "board/last_chance_handler.hpp"
#include "board/sim/image_work.hpp"
#include "board/sim/world.hpp"

namespace stm32::adc {

namespace {

sim::world& the_board() {
    return sim::world::instance();
}

sim::converter_model& unit_of(analog_to_digital_converter converter) {
    board::check(converter.unit >= 1 && converter.unit <= 3, "unknown device");
    return the_board().converters[converter.unit - 1U];
}

// The registers of an unclocked converter ignore writes: the check afterwards fails.
void check_held(const sim::converter_model& unit) {
    board::check(unit.clocked, "converter setting not held");
}

constexpr std::int64_t sampling_cycles(channel_sampling_times t) {
    constexpr std::array<std::int64_t, 8> cycles{3, 15, 28, 56, 84, 112, 144, 480};
    return cycles[static_cast<std::size_t>(t) & 7U];
}

constexpr std::int64_t conversion_cycles(adc_resolution r) {
    constexpr std::array<std::int64_t, 4> cycles{12, 10, 8, 6};
    return cycles[static_cast<std::size_t>(r) & 3U];
}

constexpr std::int64_t prescaler_divisor(adc_prescalars p) {
    return 2 * (static_cast<std::int64_t>(p) + 1);
}

// The datasheet's limit for the converter clock.
constexpr std::int64_t max_converter_hz = 36'000'000;

}  // namespace

void configure_common_properties(multi_adc_mode_selections mode, adc_prescalars prescalar,
                                 multi_adc_dma_modes dma_mode,
                                 sampling_delay_selections sampling_delay) {
    // The common register is clocked with any of the converters.
    bool any_clocked = false;
    for (const sim::converter_model& unit : the_board().converters) {
        any_clocked = any_clocked || unit.clocked;
    }
    board::check(any_clocked, "converter setting not held");
    the_board().adc_common = {mode, prescalar, dma_mode, sampling_delay};
}

void configure_unit(analog_to_digital_converter converter, adc_resolution resolution,
                    data_alignment alignment) {
    sim::converter_model& unit = unit_of(converter);
    check_held(unit);
    unit.resolution = resolution;
    unit.alignment = alignment;
}

void configure_regular_conversions(analog_to_digital_converter converter, bool continuous,
                                   regular_channel_conversion_trigger trigger, bool enable_eoc,
                                   regular_channel_conversions conversions) {
    sim::converter_model& unit = unit_of(converter);
    board::check(board::is_valid_sequence(conversions), "invalid regular sequence");
    check_held(unit);
    unit.continuous = continuous;
    unit.trigger = trigger;
    unit.eoc_each_conversion = enable_eoc;
    std::copy(conversions.begin(), conversions.end(), unit.sequence.begin());
    unit.sequence_length = conversions.size();
}

bool enabled(analog_to_digital_converter converter) {
    return unit_of(converter).on;
}

void enable(analog_to_digital_converter converter) {
    sim::converter_model& unit = unit_of(converter);
    if (unit.on) {
        return;
    }
    check_held(unit);
    unit.on = true;
    kernel::delay_until(kernel::after(kernel::clock(), adc_stabilization));
}

void start_conversion(analog_to_digital_converter converter) {
    sim::converter_model& unit = unit_of(converter);
    board::check(unit.on, "converter off");
    board::check(unit.sequence_length >= 1, "no regular sequence");
    const std::int64_t divisor = prescaler_divisor(the_board().adc_common.prescalar);
    board::check(sim::apb2_hz / divisor <= max_converter_hz, "converter clock above 36 MHz");
    if (unit.trigger.enabler != external_trigger_enabler::trigger_disabled) {
        return;  // waits for its external trigger, which the simulation never gives
    }
    the_board().advance_by(the_board().take_charge_before_conversion() +
                           sim::image_work::conversion_start_point);
    // One conversion of the first entry; at 12 bits 144 + 12 = 156 converter cycles.
    const std::int64_t cycles =
        sampling_cycles(unit.sequence[0].sample_time) + conversion_cycles(unit.resolution);
    const std::int64_t ticks_per_cycle = kernel::ticks_per_second / (sim::apb2_hz / divisor);
    unit.converting = true;
    unit.conversion_end =
        the_board().now() + static_cast<kernel::clock_reading>(cycles * ticks_per_cycle);
    const std::uint16_t count = converter.unit == 1 ? the_board().next_count() : 0;
    const int shift = 2 * static_cast<int>(unit.resolution);  // 12, 10, 8 or 6 bits kept
    const auto value = static_cast<std::uint16_t>((count & 0x0FFFU) >> shift);
    unit.sampled = unit.alignment == data_alignment::left_aligned
                       ? static_cast<std::uint16_t>(value << (4 + shift))
                       : value;
    the_board().advance_by(sim::image_work::conversion_start_rest);
}

namespace {

// A conversion whose time is up delivers its value and raises EOC.
void finish_if_due(sim::converter_model& unit) {
    if (unit.converting && !unit.never_finishes && the_board().now() >= unit.conversion_end) {
        unit.converting = false;
        unit.data = unit.sampled;
        unit.eoc = true;
    }
}

}  // namespace

bool status(analog_to_digital_converter converter, adc_status_flag flag) {
    sim::converter_model& unit = unit_of(converter);
    the_board().advance_by(sim::image_work::status_read_point);
    finish_if_due(unit);
    the_board().advance_by(sim::image_work::status_call - sim::image_work::status_read_point);
    switch (flag) {
        case adc_status_flag::regular_channel_conversion_complete:
            return unit.eoc;
        case adc_status_flag::regular_channel_conversion_started:
            return unit.converting || unit.eoc;
        default:
            return false;
    }
}

std::uint16_t conversion_value(analog_to_digital_converter converter) {
    sim::converter_model& unit = unit_of(converter);
    the_board().advance_by(sim::image_work::data_read);
    finish_if_due(unit);
    unit.eoc = false;
    the_board().emit(
        {.time = the_board().now(), .kind = scenario::event_kind::adc_read, .value = unit.data});
    return unit.data;
}

}  // namespace stm32::adc
