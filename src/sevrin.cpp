#include "sevrin.hpp"

#include "board/last_chance_handler.hpp"
#include "board/lcd_std_out.hpp"
#include "board/user_button.hpp"
#include "monitor.hpp"
#include "pressure.hpp"
#include "reading_line.hpp"

namespace gpio = stm32::gpio;
namespace adc = stm32::adc;

void sevrin() {
    monitor state;
    state.start_up();
    for (;;) {
        state.monitoring_pass();
    }
}

void monitor::initialize_ports() {
    stm32::device::enable_clock(stm32::device::gpio_d);
    gpio::configure_io(ports, {.mode = gpio::pin_io_modes::mode_out,
                               .resistors = gpio::internal_pin_resistors::floating,
                               .output_type = gpio::pin_output_types::push_pull,
                               .speed = gpio::pin_output_speeds::speed_100mhz});
}

void monitor::configure_analog_input() {
    stm32::device::enable_clock(input);
    gpio::configure_io(input, {.mode = gpio::pin_io_modes::mode_analog,
                               .resistors = gpio::internal_pin_resistors::floating});
}

void monitor::start_up() {
    initialize_ports();
    stm32::user_button::initialize(true);
    gpio::clear(solenoid_valve);
    gpio::clear(motor);
    gpio::clear(enable_a);
    gpio::clear(enable_b);
    configure_analog_input();
    stm32::device::enable_clock(converter);
    stm32::device::reset_all_adc_units();
    // APB2 / 4 = 22.5 MHz: APB2 / 2 would clock the converter at 45 MHz, beyond its 36 MHz.
    adc::configure_common_properties(adc::multi_adc_mode_selections::independent,
                                     adc::adc_prescalars::pclk2_div_4,
                                     adc::multi_adc_dma_modes::disabled,
                                     adc::sampling_delay_selections::sampling_delay_5_cycles);
    adc::configure_unit(converter, adc::adc_resolution::adc_resolution_12_bits,
                        adc::data_alignment::right_aligned);
    adc::configure_regular_conversions(converter, false, adc::software_triggered, true,
                                       all_regular_conversions);
    adc::enable(converter);
}

void monitor::live_reading(line_changes changes) {
    adc::start_conversion(converter);
    bool success = false;
    adc::poll_for_status(converter, adc::adc_status_flag::regular_channel_conversion_complete,
                         success, kernel::milliseconds(conversion_timeout_ms));
    board::check(success, "conversion did not end");
    switch (changes) {
        case line_changes::none:
            break;
        case line_changes::clear_all:
            gpio::clear(solenoid_valve);
            gpio::clear(motor);
            gpio::clear(enable_a);
            gpio::clear(enable_b);
            break;
        case line_changes::set_all:
            gpio::set(solenoid_valve);
            gpio::set(motor);
            gpio::set(enable_a);
            gpio::set(enable_b);
            break;
    }
    raw = adc::conversion_value(converter);
    const pressure::reading converted = pressure::convert(raw);
    volts = converted.volts;
    pressure = converted.pressure;
    pressure_total = converted.pressure_total;
    reading_line::print(0, 0, pressure_total, " mmHg");
}

void monitor::monitoring_pass() {
    live_reading(line_changes::clear_all);
    if (stm32::user_button::has_been_pressed()) {
        measure();
        list_korotkoff_points();
        return;
    }
    live_reading(line_changes::clear_all);
    kernel::delay_for(idle_period_ms);
}
