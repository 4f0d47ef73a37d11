// Clocks and resets of the ports and converters (RM0090 7.3).
#include "board/device.hpp"

#include "board/last_chance_handler.hpp"
#include "board/stm32f429/adc_state.hpp"
#include "board/stm32f429/registers/rcc.hpp"

namespace stm32::device {

namespace {

namespace bits = registers::rcc_bits;

void enable(mmio::reg32& enable_register, std::uint32_t mask) {
    enable_register = enable_register | mask;
    // The peripheral sees its clock two bus cycles after the write; the read-back covers that
    // (the chip's errata sheet, "delay after an RCC peripheral clock enabling").
    mmio::read_back(enable_register);
}

}  // namespace

void enable_clock(gpio_port port) {
    board::check(is_known(port), "unknown device");
    // port in 0..10: bits 0..10 of AHB1ENR.
    enable(registers::rcc().ahb1enr,
           mmio::bit(bits::first_gpio_enable_bit + static_cast<unsigned>(port)));
}

void enable_clock(gpio_point point) {
    enable_clock(point.port);
}

void enable_clock(analog_to_digital_converter converter) {
    board::check(adc_state::is_known(converter), "unknown device");
    // unit in 1..3: APB2ENR bits 8..10.
    enable(registers::rcc().apb2enr, mmio::bit(bits::adc1_enable_bit + converter.unit - 1U));
}

void reset_all_adc_units() {
    registers::rcc_block& rcc = registers::rcc();
    // One reset line for the three converters and their common registers (RM0090 7.3, APB2RSTR).
    rcc.apb2rstr = rcc.apb2rstr | bits::adcrst;
    rcc.apb2rstr = rcc.apb2rstr & ~bits::adcrst;
    adc_state::sequence_lengths = {};
}

}  // namespace stm32::device
