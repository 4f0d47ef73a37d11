#include <gtest/gtest.h>

#include "board/adc.hpp"
#include "board/common/poll_with_deadline.hpp"
#include "board/common/tick_arithmetic.hpp"
#include "board/kernel.hpp"
#include "board/sim/image_work.hpp"
#include "support/sim_run.hpp"

namespace {

using testing_support::ms;

TEST(Delay, EndsOnTheFirstKernelTickAtOrAfterItsTimeAndNeverEarly) {
    struct delay_case {
        kernel::clock_reading start, wake_up, tick;  // tick 0: no wait
    };
    const delay_case cases[] = {
        {0, 1, ms(1)},                      // just after a tick: up to 1 ms late
        {0, ms(1), ms(1)},                  // on a tick: that tick
        {ms(1) + 5, ms(1) + 6, ms(2)},      //
        {ms(3) + 1, ms(103) + 1, ms(104)},  // 100 ms from a reading between ticks
        {ms(5), ms(5), 0},                  // already reached: at once
        {ms(5) + 7, ms(2), 0},              // long past: at once
    };
    for (const auto& c : cases) {
        sim::world& board = testing_support::fresh_board();
        board.advance_to(c.start);
        kernel::delay_until(c.wake_up);
        // A wait returns the image's wake-up from the tick later.
        const kernel::clock_reading ends =
            c.tick == 0 ? c.start : c.tick + sim::image_work::delay_wake_up;
        EXPECT_EQ(board.now(), ends) << "wake-up at " << c.wake_up;
        EXPECT_GE(board.now(), c.wake_up);
    }
}

TEST(Delay, TicksFallOnWholeMillisecondsOfTheClockFromTheEndOfTheResetPath) {
    sim::world& board = testing_support::fresh_board();
    board.run_reset_path();
    const kernel::clock_reading started = board.tick_start();
    EXPECT_GT(started, ms(2));  // the crystal's start-up alone takes 2 ms
    kernel::delay_until(ms(3) + 1);
    EXPECT_EQ(board.now(), started + ms(4) + sim::image_work::delay_wake_up);
}

TEST(Delay, SpansAreWholeMillisecondsOfProcessorCycles) {
    EXPECT_EQ(kernel::milliseconds(100), 18'000'000);
    EXPECT_EQ(kernel::milliseconds(1), 180'000);
    EXPECT_EQ(kernel::microseconds(3), 540);
    EXPECT_EQ(kernel::after(ms(2), kernel::milliseconds(3)), ms(5));
}

TEST(TickArithmetic, TheClockIsExactAndNeverDecreasesAcrossAReload) {
    constexpr std::uint32_t reload = 179'999;
    kernel::clock_reading previous = 0;
    // The counter runs down from reload to 0, then the tick count steps and it reloads.
    for (std::uint64_t tick = 0; tick < 3; ++tick) {
        for (const std::uint32_t current : {reload, reload - 1, 90'000U, 1U, 0U}) {
            const kernel::clock_reading now =
                board::ticks::clock_from_counter(tick, reload, current);
            EXPECT_GE(now, previous);
            previous = now;
        }
    }
    EXPECT_EQ(board::ticks::clock_from_counter(2, reload, reload), ms(2));
    EXPECT_EQ(board::ticks::clock_from_counter(2, reload, 0), ms(3) - 1);
    EXPECT_EQ(board::ticks::next_kernel_tick_at_or_after(ms(7)), ms(7));
    EXPECT_EQ(board::ticks::next_kernel_tick_at_or_after(ms(7) + 1), ms(8));
}

TEST(PollWithDeadline, TestsTheDeadlineBeforeEachLookAtTheFlag) {
    kernel::clock_reading now = 0;
    int looks = 0;
    auto clock = [&] { return now; };
    auto flag_after = [&](int n) {
        return [&, n] {
            ++looks;
            now += 10;
            return looks >= n;
        };
    };
    EXPECT_FALSE(board::poll_with_deadline(clock, flag_after(1), 0));
    EXPECT_EQ(looks, 0);  // a zero span never reads the flag
    EXPECT_TRUE(board::poll_with_deadline(clock, flag_after(3), 100));
    EXPECT_EQ(looks, 3);
    looks = 0;
    EXPECT_FALSE(board::poll_with_deadline(clock, flag_after(1000), 35));
    EXPECT_EQ(looks, 4);  // deadline reached after the fourth look
    looks = 0;
    now = ~kernel::clock_reading{0} - 5;  // the largest span must not wrap into the past
    EXPECT_TRUE(board::poll_with_deadline(clock, flag_after(1), kernel::largest_time_span));
}

TEST(Converter, AConversionTakes156CyclesAt22_5MHzAndReadingClearsItsFlag) {
    using namespace stm32;
    sim::world& board = testing_support::fresh_board();
    board.set_count_source([](kernel::clock_reading) { return std::uint16_t{2048}; });
    device::enable_clock(device::adc_1);
    device::reset_all_adc_units();
    adc::configure_common_properties(adc::multi_adc_mode_selections::independent,
                                     adc::adc_prescalars::pclk2_div_4,
                                     adc::multi_adc_dma_modes::disabled,
                                     adc::sampling_delay_selections::sampling_delay_5_cycles);
    adc::configure_unit(device::adc_1, adc::adc_resolution::adc_resolution_12_bits,
                        adc::data_alignment::right_aligned);
    const adc::regular_channel_conversion entry{5, adc::channel_sampling_times::sample_144_cycles};
    adc::configure_regular_conversions(device::adc_1, false, adc::software_triggered, true,
                                       {&entry, 1});
    adc::enable(device::adc_1);
    // 3 us of settling, ended by the next kernel tick (and the wake-up from it).
    const kernel::clock_reading settled = ms(1) + sim::image_work::delay_wake_up;
    EXPECT_EQ(board.now(), settled);
    adc::enable(device::adc_1);  // already on: no wait
    EXPECT_EQ(board.now(), settled);

    adc::start_conversion(device::adc_1);
    bool success = false;
    adc::poll_for_status(device::adc_1, adc::adc_status_flag::regular_channel_conversion_complete,
                         success, kernel::milliseconds(1));
    EXPECT_TRUE(success);
    const kernel::clock_reading waited = board.now() - settled;
    constexpr kernel::clock_reading conversion = kernel::clock_reading{156} * 8;
    EXPECT_GE(waited, conversion);  // 8 processor cycles per converter cycle
    // With the start's and the poll's own work: under a microsecond more.
    EXPECT_LT(waited, conversion + kernel::ticks_per_microsecond);
    EXPECT_EQ(adc::conversion_value(device::adc_1), 2048);
    EXPECT_FALSE(
        adc::status(device::adc_1, adc::adc_status_flag::regular_channel_conversion_complete));
    adc::poll_for_status(device::adc_1, adc::adc_status_flag::regular_channel_conversion_complete,
                         success, kernel::microseconds(20));
    EXPECT_FALSE(success);  // each poll waits for its own conversion
}

TEST(Converter, MisuseIsCaughtAsTheChipWouldNotTakeIt) {
    using namespace stm32;
    const adc::regular_channel_conversion entry{5, adc::channel_sampling_times::sample_144_cycles};
    struct misuse_case {
        const char* name;
        void (*act)(const adc::regular_channel_conversion&);
    };
    const misuse_case cases[] = {
        {"configure an unclocked unit",
         [](const auto&) {
             adc::configure_unit(device::adc_1, adc::adc_resolution::adc_resolution_12_bits,
                                 adc::data_alignment::right_aligned);
         }},
        {"start while off",
         [](const auto& e) {
             device::enable_clock(device::adc_1);
             adc::configure_regular_conversions(device::adc_1, false, adc::software_triggered, true,
                                                {&e, 1});
             adc::start_conversion(device::adc_1);
         }},
        {"start without a sequence",
         [](const auto&) {
             device::enable_clock(device::adc_1);
             adc::enable(device::adc_1);
             adc::start_conversion(device::adc_1);
         }},
        {"an empty sequence",
         [](const auto& e) {
             device::enable_clock(device::adc_1);
             adc::configure_regular_conversions(device::adc_1, false, adc::software_triggered, true,
                                                {&e, 0});
         }},
        {"the converter clocked at 45 MHz",
         [](const auto& e) {
             device::enable_clock(device::adc_1);
             adc::configure_common_properties(
                 adc::multi_adc_mode_selections::independent, adc::adc_prescalars::pclk2_div_2,
                 adc::multi_adc_dma_modes::disabled,
                 adc::sampling_delay_selections::sampling_delay_5_cycles);
             adc::configure_regular_conversions(device::adc_1, false, adc::software_triggered, true,
                                                {&e, 1});
             adc::enable(device::adc_1);
             adc::start_conversion(device::adc_1);
         }},
        {"an unknown converter",
         [](const auto&) { device::enable_clock(device::analog_to_digital_converter{4}); }},
    };
    for (const auto& c : cases) {
        testing_support::fresh_board();
        EXPECT_THROW(c.act(entry), sim::fatal_error_stop) << c.name;
    }
}

}  // namespace
