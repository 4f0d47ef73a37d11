// The converters on their registers (RM0090 13.13).
#include "board/adc.hpp"

#include "board/common/adc_sequence.hpp"
#include "board/last_chance_handler.hpp"
#include "board/stm32f429/adc_state.hpp"
#include "board/stm32f429/itm_trace.hpp"
#include "board/stm32f429/registers/adc.hpp"

namespace stm32::adc {

namespace {

namespace bits = registers::adc_bits;

registers::adc_block& unit_of(analog_to_digital_converter converter) {
    board::check(adc_state::is_known(converter), "unknown device");
    return registers::adc(converter.unit);
}

// An unclocked converter ignores writes: a read-back that differs means the setting is lost.
void check_held(std::uint32_t reading, std::uint32_t mask, std::uint32_t expected) {
    board::check((reading & mask) == expected, "converter setting not held");
}

void write_masked(mmio::reg32& r, std::uint32_t mask, std::uint32_t value) {
    r = (r & ~mask) | value;
    check_held(r, mask, value);
}

constexpr std::uint32_t value_of(auto enumerator) {
    return static_cast<std::uint32_t>(enumerator);
}

}  // namespace

void configure_common_properties(multi_adc_mode_selections mode, adc_prescalars prescalar,
                                 multi_adc_dma_modes dma_mode,
                                 sampling_delay_selections sampling_delay) {
    // Each enumerator is its field's value and fits the field's width.
    write_masked(registers::adc_common().ccr, bits::multi | bits::delay | bits::dma | bits::adcpre,
                 value_of(mode) | value_of(sampling_delay) << bits::delay_shift |
                     value_of(dma_mode) << bits::dma_shift |
                     value_of(prescalar) << bits::adcpre_shift);
}

void configure_unit(analog_to_digital_converter converter, adc_resolution resolution,
                    data_alignment alignment) {
    registers::adc_block& unit = unit_of(converter);
    write_masked(unit.cr1, bits::res, value_of(resolution) << bits::res_shift);
    write_masked(unit.cr2, bits::align, value_of(alignment) << bits::align_shift);
}

void configure_regular_conversions(analog_to_digital_converter converter, bool continuous,
                                   regular_channel_conversion_trigger trigger, bool enable_eoc,
                                   regular_channel_conversions conversions) {
    registers::adc_block& unit = unit_of(converter);
    board::check(board::is_valid_sequence(conversions), "invalid regular sequence");
    // 1..16 entries, channels 0..18, sample times 0..7 from here on.
    const bool triggered = trigger.enabler != external_trigger_enabler::trigger_disabled;
    const std::uint32_t cr2 = (continuous ? bits::cont : 0U) | (enable_eoc ? bits::eocs : 0U) |
                              value_of(trigger.enabler) << bits::exten_shift |
                              (triggered ? value_of(trigger.event) << bits::extsel_shift : 0U);
    write_masked(unit.cr2, bits::cont | bits::eocs | bits::exten | bits::extsel, cr2);
    write_masked(unit.cr1, bits::scan, conversions.size() > 1 ? bits::scan : 0U);

    // Sample times: SMPR2 holds channels 0..9, SMPR1 channels 10..18, 3 bits each.
    for (const regular_channel_conversion& entry : conversions) {
        const bool low = entry.channel < 10;
        const unsigned shift = 3U * (low ? entry.channel : entry.channel - 10U);
        write_masked(unit.smpr[low ? 1 : 0], mmio::mask(3, shift),
                     value_of(entry.sample_time) << shift);
    }
    // Rank r (1..16) lives in SQR3 for 1..6, SQR2 for 7..12, SQR1 for 13..16, 5 bits each.
    for (std::size_t k = 0; k < conversions.size(); ++k) {
        const std::size_t reg = 2 - k / 6;
        const unsigned shift = 5U * static_cast<unsigned>(k % 6);
        write_masked(unit.sqr[reg], mmio::mask(5, shift),
                     std::uint32_t{conversions[k].channel} << shift);
    }
    const auto length = static_cast<std::uint8_t>(conversions.size());
    write_masked(unit.sqr[0], bits::sqr1_l, std::uint32_t{length - 1U} << bits::sqr1_l_shift);
    adc_state::sequence_lengths[converter.unit - 1U] = length;
}

bool enabled(analog_to_digital_converter converter) {
    return (unit_of(converter).cr2 & bits::adon) != 0;
}

void enable(analog_to_digital_converter converter) {
    registers::adc_block& unit = unit_of(converter);
    if ((unit.cr2 & bits::adon) != 0) {
        return;
    }
    unit.cr2 = unit.cr2 | bits::adon;
    check_held(unit.cr2, bits::adon, bits::adon);
    kernel::delay_until(kernel::after(kernel::clock(), adc_stabilization));
}

void start_conversion(analog_to_digital_converter converter) {
    registers::adc_block& unit = unit_of(converter);
    const std::uint32_t cr2 = unit.cr2;
    board::check((cr2 & bits::adon) != 0, "converter off");
    board::check(adc_state::sequence_lengths[converter.unit - 1U] >= 1, "no regular sequence");
    // With an external trigger the converter waits for it.
    if ((cr2 & bits::exten) == 0) {
        unit.cr2 = cr2 | bits::swstart;
    }
}

bool status(analog_to_digital_converter converter, adc_status_flag flag) {
    // The flag's enumerator is its bit number in SR, 0..5.
    return (unit_of(converter).sr & mmio::bit(value_of(flag))) != 0;
}

std::uint16_t conversion_value(analog_to_digital_converter converter) {
    // The regular data occupy DR[15:0], DR[31:16] reads 0 (RM0090 13.13.14); reading DR clears
    // EOC.
    const std::uint32_t data = unit_of(converter).dr;
    if (itm_trace::on()) [[unlikely]] {
        itm_trace::event(itm_trace::kind::conversion, data);
    }
    return static_cast<std::uint16_t>(data & 0xFFFFU);
}

}  // namespace stm32::adc
