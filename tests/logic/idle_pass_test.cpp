// Start-up and the monitoring passes without a press.
#include <gtest/gtest.h>

#include "board/sim/image_work.hpp"
#include "support/sim_run.hpp"

namespace {

using scenario::event_kind;
using testing_support::ms;

const std::vector<std::string> all_cleared = {"clear solenoid_valve", "clear motor",
                                              "clear enable_a", "clear enable_b"};

TEST(StartUp, ConfiguresLinesButtonAndConverterAndDrawsNothingBeforeTheFirstReading) {
    sim::world& board = testing_support::fresh_board();
    // Up to the first kernel tick of the main procedure, whose clock starts after the reset path.
    const auto run = testing_support::run_firmware(sim::image_work::reset_path + ms(1) - 1, {2048});
    // Step 4: the four lines low, in order, before any conversion.
    EXPECT_EQ(testing_support::line_changes(run.events), all_cleared);
    EXPECT_TRUE(run.of_kind(event_kind::put).empty());
    for (const auto line :
         {stm32::device::pd12, stm32::device::pd13, stm32::device::pd14, stm32::device::pd15}) {
        const sim::pin_model& pin = board.gpio.pin(line);
        EXPECT_EQ(pin.config.mode, stm32::gpio::pin_io_modes::mode_out);
        EXPECT_EQ(pin.config.resistors, stm32::gpio::internal_pin_resistors::floating);
        EXPECT_EQ(pin.config.output_type, stm32::gpio::pin_output_types::push_pull);
        EXPECT_EQ(pin.config.speed, stm32::gpio::pin_output_speeds::speed_100mhz);
        EXPECT_FALSE(pin.output_level);
    }
    EXPECT_EQ(board.gpio.pin(stm32::device::pa5).config.mode,
              stm32::gpio::pin_io_modes::mode_analog);
    EXPECT_TRUE(board.button.initialized);
    const sim::converter_model& adc1 = board.converters[0];
    EXPECT_TRUE(adc1.on);
    EXPECT_EQ(board.adc_common.prescalar, stm32::adc::adc_prescalars::pclk2_div_4);
    EXPECT_EQ(adc1.resolution, stm32::adc::adc_resolution::adc_resolution_12_bits);
    EXPECT_EQ(adc1.alignment, stm32::adc::data_alignment::right_aligned);
    EXPECT_FALSE(adc1.continuous);
    EXPECT_TRUE(adc1.eoc_each_conversion);
    ASSERT_EQ(adc1.sequence_length, 1U);
    EXPECT_EQ(adc1.sequence[0].channel, 5);
    EXPECT_EQ(adc1.sequence[0].sample_time, stm32::adc::channel_sampling_times::sample_144_cycles);
}

TEST(IdlePass, TwoReadingsAroundOneQueryThen100msOfRest) {
    testing_support::fresh_board();
    const auto run = testing_support::run_firmware(ms(800), {2048, 1261, 3000});
    const auto reads = run.of_kind(event_kind::adc_read);
    const auto queries = run.of_kind(event_kind::query);
    const auto puts = run.of_kind(event_kind::put);
    ASSERT_GE(reads.size(), 6U);
    EXPECT_EQ(puts[0].text, "120 mmHg   ");
    EXPECT_EQ(puts[1].text, "71 mmHg   ");
    EXPECT_EQ(puts[2].text, "179 mmHg   ");

    // One pass: four clears, a reading, the query; four clears, a reading; then rest. The second
    // pass, as the first one's put also sets the panel up, pulsing the motor line.
    std::vector<std::string> second_pass;
    for (const auto& e : run.events) {
        if (e.time <= puts[1].time || second_pass.size() == 13) {
            continue;  // the first pass; then only the second
        }
        if (e.kind == event_kind::adc_read || e.kind == event_kind::put ||
            e.kind == event_kind::query) {
            second_pass.push_back(e.kind == event_kind::adc_read ? "adc"
                                  : e.kind == event_kind::put    ? "put"
                                                                 : "query");
        } else {
            const auto change = testing_support::line_changes({e});
            second_pass.insert(second_pass.end(), change.begin(), change.end());
        }
    }
    std::vector<std::string> expected = all_cleared;
    expected.insert(expected.end(), {"adc", "put", "query"});
    expected.insert(expected.end(), all_cleared.begin(), all_cleared.end());
    expected.insert(expected.end(), {"adc", "put"});
    EXPECT_EQ(second_pass, expected);

    // The next pass starts on the first kernel tick at or after 100 ms from the end of the
    // second reading; one query per pass, between its readings; no line is ever set.
    ASSERT_GE(queries.size(), 2U);
    for (std::size_t pass = 0; pass + 1 < queries.size(); ++pass) {
        const auto& first_read = reads[2 * pass];
        const auto& second_put = puts[2 * pass + 1];
        EXPECT_LT(first_read.time, queries[pass].time);
        EXPECT_LT(queries[pass].time, reads[2 * pass + 1].time);
        const kernel::clock_reading next_start = testing_support::tick_after(second_put.time, 100);
        EXPECT_GE(reads[2 * pass + 2].time, next_start);
        EXPECT_LT(reads[2 * pass + 2].time, next_start + ms(1) / 100);  // the conversion only
    }
    // Nothing sets a line but the panel's set-up in the first put, pulsing its data line PD13.
    for (const auto& set : run.of_kind(event_kind::line_set)) {
        EXPECT_EQ(set.point, stm32::device::pd13);
        EXPECT_LT(set.time, puts[0].time);
    }
}

TEST(IdlePass, ASensorBelowZeroReadsZeroAndTheMeterKeepsGoing) {
    testing_support::fresh_board();
    const auto run = testing_support::run_firmware(ms(700), {0, 120, 121});
    const auto puts = run.of_kind(event_kind::put);
    ASSERT_GE(puts.size(), 3U);
    EXPECT_EQ(puts[0].text, "0 mmHg   ");
    EXPECT_EQ(puts[1].text, "0 mmHg   ");
    EXPECT_EQ(puts[2].text, "0 mmHg   ");
    EXPECT_FALSE(run.fatal);
}

TEST(IdlePass, AConverterThatNeverFinishesIsAFatalErrorWithThePumpOff) {
    sim::world& board = testing_support::fresh_board();
    board.converters[0].never_finishes = true;
    const auto run = testing_support::run_firmware(ms(100), {2048});
    ASSERT_TRUE(run.fatal);
    const auto fatal = run.of_kind(event_kind::fatal);
    ASSERT_EQ(fatal.size(), 1U);
    // The first conversion starts at 1 ms of the kernel's clock; the wait gives up 1 ms later,
    // not never.
    EXPECT_GE(fatal[0].time - board.tick_start(), ms(2));
    EXPECT_LT(fatal[0].time - board.tick_start(), ms(2) + ms(1) / 10);
    const auto after_fatal = run.between(fatal[0].time, ms(100));
    EXPECT_EQ(testing_support::line_changes(after_fatal), all_cleared);
}

}  // namespace
