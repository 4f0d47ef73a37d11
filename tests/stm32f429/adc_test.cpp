// The converter driver as register writes.
#include <array>
#include <cstdint>
#include <vector>

#include "board/adc.hpp"
#include "board/stm32f429/registers/adc.hpp"
#include "board/stm32f429/registers/systick.hpp"
#include "board/stm32f429/tick_kernel.hpp"
#include "fake_chip.hpp"

namespace {

namespace adc = stm32::adc;
using stm32::device::adc_1;
using stm32::registers::adc_block;

adc_block& adc1() {
    return stm32::registers::adc(1);
}

constexpr std::array<adc::regular_channel_conversion, 1> pressure_input{
    {{5, adc::channel_sampling_times::sample_144_cycles}}};

class AdcTest : public fake::chip_test {
  protected:
    void configure_as_the_monitor_does() {
        adc::configure_common_properties(adc::multi_adc_mode_selections::independent,
                                         adc::adc_prescalars::pclk2_div_4,
                                         adc::multi_adc_dma_modes::disabled,
                                         adc::sampling_delay_selections::sampling_delay_5_cycles);
        adc::configure_unit(adc_1, adc::adc_resolution::adc_resolution_12_bits,
                            adc::data_alignment::right_aligned);
        adc::configure_regular_conversions(adc_1, false, adc::software_triggered, true,
                                           pressure_input);
    }
    // The tick kernel running, the clock 2.5 ms in.
    void run_the_tick() {
        stm32::tick_kernel::state.running = true;
        stm32::tick_kernel::state.ticks = 2;
        stm32::registers::systick().cvr.stored = stm32::tick_kernel::reload / 2;
    }
};

TEST_F(AdcTest, TheMonitorsConfigurationIsOneSoftwareStartedConversionOfChannel5) {
    configure_as_the_monitor_does();
    const adc_block& unit = adc1();
    EXPECT_EQ(stm32::registers::adc_common().ccr.stored, 0b01U << 16);  // ADCPRE /4, rest 0
    EXPECT_EQ(unit.cr1.stored, 0U);                                     // 12 bits, no scan
    EXPECT_EQ(unit.cr2.stored, 1U << 10);          // EOCS; right-aligned, single, no trigger
    EXPECT_EQ(unit.smpr[1].stored, 0b110U << 15);  // SMPR2: channel 5 at 144 cycles
    EXPECT_EQ(unit.smpr[0].stored, 0U);
    EXPECT_EQ(unit.sqr[2].stored, 5U);  // SQR3: SQ1 = 5
    EXPECT_EQ(unit.sqr[0].stored, 0U);  // SQR1: L = 0, one conversion
}

TEST_F(AdcTest, CommonAndUnitFieldsLandInTheirBits) {
    adc::configure_common_properties(adc::multi_adc_mode_selections::triple_alternate_trigger,
                                     adc::adc_prescalars::pclk2_div_8,
                                     adc::multi_adc_dma_modes::dma_mode_2,
                                     adc::sampling_delay_selections::sampling_delay_20_cycles);
    EXPECT_EQ(stm32::registers::adc_common().ccr.stored,
              0b11U << 16 | 0b10U << 14 | 0xFU << 8 | 0b11001U);
    adc1().cr2.stored = 1U;  // ADON stays
    adc::configure_unit(adc_1, adc::adc_resolution::adc_resolution_6_bits,
                        adc::data_alignment::left_aligned);
    EXPECT_EQ(adc1().cr1.stored, 0b11U << 24);
    EXPECT_EQ(adc1().cr2.stored, 1U << 11 | 1U);
}

TEST_F(AdcTest, LongSequencesFillEveryRankAndSampleTimeRegister) {
    // Ranks 1..16 on channels 18, 17, ..., 3; sample time k % 8 for rank k + 1.
    std::array<adc::regular_channel_conversion, 16> sequence{};
    for (std::size_t k = 0; k < sequence.size(); ++k) {
        sequence[k] = {static_cast<std::uint8_t>(18 - k),
                       static_cast<adc::channel_sampling_times>(k % 8)};
    }
    adc::configure_regular_conversions(adc_1, true,
                                       {adc::external_trigger_enabler::trigger_rising_edge,
                                        adc::external_events_regular_group::timer3_trgo},
                                       false, sequence);
    const adc_block& unit = adc1();
    std::array<std::uint32_t, 3> sqr{};   // SQR1, SQR2, SQR3
    std::array<std::uint32_t, 2> smpr{};  // SMPR1, SMPR2
    for (std::size_t k = 0; k < sequence.size(); ++k) {
        sqr[2 - k / 6] |= std::uint32_t{sequence[k].channel} << (5 * (k % 6));
        const unsigned channel = sequence[k].channel;
        smpr[channel < 10 ? 1 : 0] |= static_cast<std::uint32_t>(k % 8) << (3 * (channel % 10));
    }
    sqr[0] |= 15U << 20;  // L = 16 - 1
    EXPECT_EQ(unit.sqr[0].stored, sqr[0]);
    EXPECT_EQ(unit.sqr[1].stored, sqr[1]);
    EXPECT_EQ(unit.sqr[2].stored, sqr[2]);
    EXPECT_EQ(unit.smpr[0].stored, smpr[0]);
    EXPECT_EQ(unit.smpr[1].stored, smpr[1]);
    EXPECT_EQ(unit.cr1.stored, 1U << 8);                           // SCAN
    EXPECT_EQ(unit.cr2.stored, 0b01U << 28 | 8U << 24 | 1U << 1);  // EXTEN, EXTSEL, CONT
}

TEST_F(AdcTest, InvalidSequencesAreFatal) {
    const std::array<adc::regular_channel_conversion, 17> too_long{};
    const std::array<adc::regular_channel_conversion, 1> no_channel{
        {{19, adc::channel_sampling_times::sample_3_cycles}}};
    for (const adc::regular_channel_conversions sequence :
         {adc::regular_channel_conversions{}, adc::regular_channel_conversions{too_long},
          adc::regular_channel_conversions{no_channel}}) {
        fake::reset();
        EXPECT_EQ(fake::fatal_message([&] {
                      adc::configure_regular_conversions(adc_1, false, adc::software_triggered,
                                                         true, sequence);
                  }),
                  "invalid regular sequence");
        EXPECT_EQ(adc1().sqr[0].stored, 0U);
    }
}

TEST_F(AdcTest, ASettingTheConverterDoesNotHoldIsFatal) {
    // Unclocked: every write is lost.
    chip_.on_write[fake::address_of(adc1().cr1)] = [](std::uint32_t&, std::uint32_t) {};
    EXPECT_EQ(fake::fatal_message([] {
                  adc::configure_unit(adc_1, adc::adc_resolution::adc_resolution_8_bits,
                                      adc::data_alignment::right_aligned);
              }),
              "converter setting not held");
}

TEST_F(AdcTest, EnableSwitchesOnThenWaitsForTheNextTickAndDoesNothingWhenOn) {
    run_the_tick();
    adc::enable(adc_1);
    EXPECT_EQ(chip_.writes_to(adc1().cr2), (std::vector<std::uint32_t>{1U}));
    EXPECT_TRUE(adc::enabled(adc_1));
    // 3 us from 2.5 ms: the tick at 3 ms ends the wait.
    EXPECT_EQ(kernel::clock(), 3U * 180'000U);

    chip_.log.clear();
    adc::enable(adc_1);
    EXPECT_TRUE(chip_.log.empty());
}

TEST_F(AdcTest, StartNeedsTheConverterOnAndASequence) {
    EXPECT_EQ(fake::fatal_message([] { adc::start_conversion(adc_1); }), "converter off");
    fake::reset();
    adc1().cr2.stored = 1U;
    EXPECT_EQ(fake::fatal_message([] { adc::start_conversion(adc_1); }), "no regular sequence");
}

TEST_F(AdcTest, StartSetsSwstartOnlyWithoutAnExternalTrigger) {
    configure_as_the_monitor_does();
    adc1().cr2.stored = adc1().cr2.stored | 1U;
    chip_.log.clear();
    adc::start_conversion(adc_1);
    EXPECT_EQ(chip_.writes_to(adc1().cr2), (std::vector<std::uint32_t>{1U << 30 | 1U << 10 | 1U}));

    adc::configure_regular_conversions(adc_1, false,
                                       {adc::external_trigger_enabler::trigger_both_edges,
                                        adc::external_events_regular_group::exti_line11},
                                       true, pressure_input);
    chip_.log.clear();
    adc::start_conversion(adc_1);
    EXPECT_TRUE(chip_.log.empty());
}

TEST_F(AdcTest, StatusReadsOneFlagAndTheValueComesFromDr) {
    adc1().sr.stored = 1U << 1;  // EOC
    EXPECT_TRUE(adc::status(adc_1, adc::adc_status_flag::regular_channel_conversion_complete));
    EXPECT_FALSE(adc::status(adc_1, adc::adc_status_flag::overrun));
    adc1().sr.stored = 1U << 5;
    EXPECT_TRUE(adc::status(adc_1, adc::adc_status_flag::overrun));
    EXPECT_TRUE(chip_.log.empty());  // only reads

    adc1().dr.stored = 0xABCD'0FFF;
    EXPECT_EQ(adc::conversion_value(adc_1), 0x0FFFU);
}

TEST_F(AdcTest, ResettingTheConvertersForgetsTheSequence) {
    configure_as_the_monitor_does();
    stm32::device::reset_all_adc_units();
    adc1().cr2.stored = 1U;
    EXPECT_EQ(fake::fatal_message([] { adc::start_conversion(adc_1); }), "no regular sequence");
}

}  // namespace
