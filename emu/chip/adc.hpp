#pragma once
// The three analog-to-digital converters and their common registers (RM0090 13): regular
// sequences started by software, conversion time from the sampling time, the resolution and the
// converter clock (APB2 over ADCPRE), EOC and OVR, reading DR clears EOC. With DMA or EOCS set,
// a result that finds the last one unread sets OVR and stops the regular sequence, and SWSTART
// is ignored until OVR is cleared (13.8.1, 13.8.2).
// Limits: the overrunning result replaces the unread one in DR (the manual says only that data
// are lost); no DMA stream takes the requests; injected and multi modes are not modelled.
#include <array>
#include <cstdint>
#include <functional>

#include "bus/peripheral.hpp"
#include "chip/complaints.hpp"
#include "chip/rcc.hpp"
#include "core/machine.hpp"

namespace emu {

class adc_common;

class adc_unit final : public peripheral {
  public:
    static constexpr std::uint32_t first_base = 0x4001'2000;
    static constexpr std::uint32_t block_size = 0x100;
    static constexpr int irq = 18;  // ADC1, ADC2 and ADC3 global

    // sample(channel, t): the count the converter's input reads at t, 0..4095.
    adc_unit(int unit, machine& core, adc_common& common, complaints& notes)
        : unit_{unit}, core_{core}, common_{common}, complaints_{notes} {}

    void reset();
    std::uint32_t read(std::uint32_t offset, unsigned size) override;
    void write(std::uint32_t offset, std::uint32_t value, unsigned size) override;

    void set_input(std::function<std::uint16_t(unsigned channel, instant t)> sample) {
        sample_ = std::move(sample);
    }
    // Each read of the regular data register, with the value read.
    void on_data_read(std::function<void(std::uint16_t)> f) { data_read_ = std::move(f); }
    // A fault to watch (a broken part stays broken across a reset): a conversion that starts at or
    // after t never ends.
    void fail_from(instant t) { fails_from_ = t; }
    std::uint32_t status() const { return sr_; }
    bool requesting() const { return requesting_; }

  private:
    void start_sequence();
    void start_conversion();
    void finish_conversion(std::uint16_t sample);
    unsigned channel_at_rank(unsigned rank) const;
    void update_request();

    int unit_;
    machine& core_;
    adc_common& common_;
    complaints& complaints_;
    std::function<std::uint16_t(unsigned, instant)> sample_;
    std::function<void(std::uint16_t)> data_read_;
    instant fails_from_ = never;

    std::uint32_t sr_ = 0;
    std::uint32_t cr1_ = 0;
    std::uint32_t cr2_ = 0;
    std::array<std::uint32_t, 2> smpr_{};  // SMPR1 (channels 10..18), SMPR2 (0..9)
    std::array<std::uint32_t, 4> jofr_{};
    std::uint32_t htr_ = 0;
    std::uint32_t ltr_ = 0;
    std::array<std::uint32_t, 3> sqr_{};  // SQR1..3
    std::uint32_t jsqr_ = 0;
    std::uint32_t dr_ = 0;
    instant on_since_ = 0;
    unsigned rank_ = 0;  // the sequence position being converted
    bool requesting_ = false;
    event_queue::handle conversion_ = 0;
};

class adc_common final : public peripheral {
  public:
    static constexpr std::uint32_t base = 0x4001'2300;
    static constexpr std::uint32_t block_size = 0x100;

    explicit adc_common(const rcc& clocks) : clocks_{clocks} {}
    void attach(std::array<adc_unit*, 3> units) { units_ = units; }

    void reset() { ccr_ = 0; }
    std::uint32_t read(std::uint32_t offset, unsigned size) override;
    void write(std::uint32_t offset, std::uint32_t value, unsigned size) override;

    void update_request(exception_state& exceptions) const;
    // The converters' clock: APB2 over ADCPRE (2, 4, 6 or 8).
    std::uint64_t converter_clock_hz() const;

  private:
    const rcc& clocks_;
    std::array<adc_unit*, 3> units_{};
    std::uint32_t ccr_ = 0;
};

}  // namespace emu
