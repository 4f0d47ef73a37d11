// A measurement: inflation, release, settling, recording, and the Korotkoff listing.
#include <gtest/gtest.h>

#include "board_view.hpp"
#include "korotkoff.hpp"
#include "scenario/screen_text.hpp"
#include "support/pressure_counts.hpp"
#include "support/sim_run.hpp"

namespace {

using scenario::event_kind;
using testing_support::ms;

// One measurement cut out of a run: from the query that started it to the first line
// change of the pass after it.
struct measurement {
    std::vector<scenario::event> events;
    std::vector<std::string> lines;                     // line changes in order
    std::vector<std::uint32_t> inflation;               // readings before the release pattern
    std::vector<std::uint32_t> recording;               // readings after it
    std::vector<kernel::clock_reading> reading_starts;  // adc read times, all readings
    std::vector<kernel::clock_reading> reading_ends;    // put times, all readings
    kernel::clock_reading release = 0;                  // the release pattern
    kernel::clock_reading listing_end = 0;              // the next pass's first line change
    std::vector<scenario::event> korotkoff_lines;       // puts below the live reading

    explicit measurement(const testing_support::recorded_run& run, std::size_t n = 0) {
        const auto all = testing_support::from_measurement(run, n);
        bool released = false;
        std::size_t set_count = 0;
        for (const auto& e : all) {
            const bool line_event =
                e.kind == event_kind::line_set || e.kind == event_kind::line_cleared;
            if (line_event && e.kind == event_kind::line_cleared &&
                e.point == stm32::device::pd12) {
                listing_end = e.time;  // only the next pass clears the valve
                break;
            }
            events.push_back(e);
            if (line_event) {
                lines.push_back(testing_support::line_changes({e})[0]);
                set_count += e.kind == event_kind::line_set ? 1 : 0;
                if (set_count == 5 && !released) {
                    released = true;  // the release pattern starts with the fifth set
                    release = e.time;
                }
            } else if (e.kind == event_kind::adc_read) {
                reading_starts.push_back(e.time);
            } else if (e.kind == event_kind::put && e.y == 0) {
                reading_ends.push_back(e.time);
                const auto mmhg = static_cast<std::uint32_t>(std::stoul(e.text));
                (released ? recording : inflation).push_back(mmhg);
            } else if (e.kind == event_kind::put) {
                korotkoff_lines.push_back(e);
            }
        }
    }
};

const std::vector<std::string> inflation_lines = {"set solenoid_valve", "set motor", "set enable_a",
                                                  "set enable_b"};
const std::vector<std::string> release_lines = {"set solenoid_valve", "clear motor", "set enable_a",
                                                "clear enable_b"};

std::vector<std::string> cycle_lines() {
    std::vector<std::string> lines = inflation_lines;
    lines.insert(lines.end(), release_lines.begin(), release_lines.end());
    return lines;
}

using testing_support::tick_after;

class Measurement : public ::testing::Test {
  protected:
    Measurement() { testing_support::fresh_board(); }
};

TEST_F(Measurement, InflatesReleasesSettlesRecordsAndListsWithItsPeriods) {
    const auto run = testing_support::run_measurement(
        ms(20'000), {100, 150, 170, 171, 175, 150, 90, 71, 70, 30});
    const measurement m{run};
    ASSERT_FALSE(run.fatal);
    EXPECT_EQ(m.lines, cycle_lines());
    EXPECT_EQ(m.inflation, (std::vector<std::uint32_t>{100, 150, 170, 171}));
    EXPECT_EQ(m.recording, (std::vector<std::uint32_t>{175, 150, 90, 71, 70}));
    ASSERT_EQ(m.reading_starts.size(), 9U);

    // The first reading follows the query at once; the lines change after its wait.
    const auto query = testing_support::from_measurement(run)[0];
    EXPECT_LT(m.reading_starts[0] - query.time, ms(1) / 10);
    // The first inflation reading follows at once (the test uses the first reading); then
    // 75 ms from the end of each reading, on a kernel tick.
    EXPECT_LT(m.reading_starts[1] - m.reading_ends[0], ms(1) / 10);
    for (std::size_t k = 2; k < 4; ++k) {
        const auto expected = tick_after(m.reading_ends[k - 1], 75);
        EXPECT_GE(m.reading_starts[k], expected);
        EXPECT_LT(m.reading_starts[k], expected + ms(1) / 10);
    }
    // The release pattern right after the last inflation wait, then 100 ms without a reading.
    EXPECT_GE(m.release, tick_after(m.reading_ends[3], 75));
    EXPECT_LT(m.release, tick_after(m.reading_ends[3], 75) + ms(1) / 100);
    EXPECT_GE(m.reading_starts[4], tick_after(m.release, 100));
    EXPECT_LT(m.reading_starts[4], tick_after(m.release, 100) + ms(1) / 10);
    for (std::size_t k = 5; k < 9; ++k) {
        const auto expected = tick_after(m.reading_ends[k - 1], 190);
        EXPECT_GE(m.reading_starts[k], expected);
        EXPECT_LT(m.reading_starts[k], expected + ms(1) / 10);
    }
    // No window of 175, 150, 90, 71, 70 is a dip; the scan still takes its 130 steps. Each waits
    // 1 ms from a clock reading taken after its wake-up, already past that tick: 2 ms a step.
    EXPECT_TRUE(m.korotkoff_lines.empty());
    const auto listing_start = tick_after(m.reading_ends[8], 190);
    EXPECT_GE(m.listing_end, listing_start + ms(260));
    EXPECT_LT(m.listing_end, listing_start + ms(260) + ms(1) / 10);  // and the next conversion
    // The pass after it drives all four lines low again (in its first reading, up to the put),
    // and its query decides the rest.
    kernel::clock_reading first_put_after = m.listing_end + ms(20);
    for (const auto& e : run.between(m.listing_end, m.listing_end + ms(20))) {
        if (e.kind == event_kind::put && first_put_after == m.listing_end + ms(20)) {
            first_put_after = e.time;
        }
    }
    const auto after = run.between(m.listing_end, first_put_after);
    EXPECT_EQ(testing_support::line_changes(after),
              (std::vector<std::string>{"clear solenoid_valve", "clear motor", "clear enable_a",
                                        "clear enable_b"}));
}

TEST_F(Measurement, BandEdgesEndEachPhaseOnTheRightReading) {
    struct band_case {
        const char* name;
        std::vector<std::uint32_t> script;
        std::vector<std::uint32_t> inflation, recording;
    };
    const band_case cases[] = {
        {"170 keeps inflating, 171 ends it", {170, 170, 171, 100, 50}, {170, 170, 171}, {100, 50}},
        {"a first reading of 171 makes no inflation reading", {171, 90, 60}, {171}, {90, 60}},
        {"a first reading far above", {247, 200, 60}, {247}, {}},
        {"a last inflation reading above 210 records nothing", {100, 215, 150}, {100, 215}, {}},
        {"210 stays in the band, 211 ends it and is stored",
         {180, 210, 211, 150},
         {180},
         {210, 211}},
        {"71 stays, 70 ends it and is stored", {180, 71, 70, 150}, {180}, {71, 70}},
    };
    for (const auto& c : cases) {
        testing_support::fresh_board();
        const auto run = testing_support::run_measurement(ms(8'000), c.script);
        const measurement m{run};
        EXPECT_EQ(m.lines, cycle_lines()) << c.name;
        EXPECT_EQ(m.inflation, c.inflation) << c.name;
        EXPECT_EQ(m.recording, c.recording) << c.name;
    }
}

TEST_F(Measurement, TheWorkedExampleListsThreeKorotkoffPoints) {
    const auto run = testing_support::run_measurement(ms(20'000), test_support::worked_example);
    const measurement m{run};
    ASSERT_EQ(m.recording.size(), 22U);
    ASSERT_EQ(m.korotkoff_lines.size(), 3U);
    const std::pair<std::int32_t, const char*> expected[] = {
        {50, "175 mmHg-korot   "}, {75, "168 mmHg-korot   "}, {100, "160 mmHg-korot   "}};
    for (std::size_t k = 0; k < 3; ++k) {
        EXPECT_EQ(m.korotkoff_lines[k].x, 0);
        EXPECT_EQ(m.korotkoff_lines[k].y, expected[k].first);
        EXPECT_EQ(m.korotkoff_lines[k].text, expected[k].second);
    }
    // Each index costs its 1 ms delay (2 ms from the tick it woke on), and each hit its put on top.
    EXPECT_GE(m.listing_end - tick_after(m.reading_ends.back(), 190), ms(260));
    const auto rows = scenario::screen_text(
        simulator::picture_of(sim::world::instance().display.shown()), {0, 50, 75, 100});
    EXPECT_EQ(rows, (std::vector<std::string>{"70 mmHg", "175 mmHg-korot", "168 mmHg-korot",
                                              "160 mmHg-korot"}));
}

TEST(KorotkoffWindow, BothLaterSamplesMustBeStrictlyHigher) {
    struct window_case {
        std::uint32_t a, b, c;
        bool hit;
    };
    for (const auto& w : {window_case{173, 175, 177, true}, window_case{150, 150, 160, false},
                          window_case{150, 151, 151, true}, window_case{173, 177, 170, false},
                          window_case{173, 170, 177, false}, window_case{90, 0, 0, false},
                          window_case{0, 1, 1, true}}) {
        EXPECT_EQ(korotkoff::is_point(w.a, w.b, w.c), w.hit) << w.a << " " << w.b << " " << w.c;
    }
}

TEST_F(Measurement, TheScanReadsSlots1To132Only) {
    // Slot 0 is a dip (never a window's low sample), a dip at slot 130 reads 130..132 and is
    // listed, one at slot 131 is beyond the scan.
    std::vector<std::uint32_t> script{200};  // first reading: no inflation
    std::vector<std::uint32_t> samples(136, 200);
    samples[0] = 150;
    samples[130] = 170;
    samples[131] = 180;
    samples[132] = 185;
    samples[133] = 190;
    samples.push_back(70);
    script.insert(script.end(), samples.begin(), samples.end());
    const auto run = testing_support::run_measurement(ms(60'000), script);
    const measurement m{run};
    ASSERT_EQ(m.recording.size(), samples.size());
    ASSERT_EQ(m.korotkoff_lines.size(), 1U);
    EXPECT_EQ(m.korotkoff_lines[0].text, "180 mmHg-korot   ");
}

TEST_F(Measurement, ARecordingThatStoresNothingListsNothing) {
    const auto run = testing_support::run_measurement(ms(5'000), {100, 215, 150});
    const measurement m{run};
    EXPECT_TRUE(m.recording.empty());
    EXPECT_TRUE(m.korotkoff_lines.empty());
}

TEST_F(Measurement, ASecondMeasurementStartsAfreshAndErasesTheFirstList) {
    // Both measurements get the same script; the second must list exactly what the first did.
    const auto run = testing_support::run_measurements(
        ms(24'000), {300, 12'000}, {test_support::worked_example, test_support::worked_example});
    const measurement first{run, 0};
    const measurement second{run, 1};
    ASSERT_EQ(first.korotkoff_lines.size(), 3U);
    ASSERT_EQ(second.korotkoff_lines.size(), 3U + 3U);  // three blanks, then the new list
    for (std::size_t k = 0; k < 3; ++k) {
        EXPECT_EQ(second.korotkoff_lines[k].y, first.korotkoff_lines[k].y);
        EXPECT_EQ(second.korotkoff_lines[k].text.find_first_not_of(' '), std::string::npos);
        EXPECT_LT(second.korotkoff_lines[k].time, second.reading_starts[1]);  // at its start
        EXPECT_EQ(second.korotkoff_lines[k + 3].y, first.korotkoff_lines[k].y);
        EXPECT_EQ(second.korotkoff_lines[k + 3].text, first.korotkoff_lines[k].text);
    }
}

TEST_F(Measurement, AShorterSecondRecordingListsNothingOfTheFirst) {
    // 172 ends each inflation at once. The first recording dips at 150 (listed: 160); the second
    // records two samples only, so the first one's slots 2.. would still hold 178 177 ... 161:
    // unless cleared they list "178 mmHg-korot" and "160 mmHg-korot" again.
    const auto run = testing_support::run_measurements(
        ms(12'000), {300, 6'000},
        {{172, 180, 179, 178, 177, 176, 150, 160, 161, 100, 70}, {172, 100, 70}});
    const measurement first{run, 0};
    const measurement second{run, 1};
    ASSERT_EQ(second.recording, (std::vector<std::uint32_t>{100, 70}));
    ASSERT_EQ(first.korotkoff_lines.size(), 1U);
    EXPECT_EQ(first.korotkoff_lines[0].text, "160 mmHg-korot   ");
    // The second only blanks the first one's line.
    ASSERT_EQ(second.korotkoff_lines.size(), 1U);
    EXPECT_EQ(second.korotkoff_lines[0].text.find_first_not_of(' '), std::string::npos);
}

TEST_F(Measurement, AFullBufferEndsTheRecordingAfter201Samples) {
    const auto run = testing_support::run_measurement(ms(80'000), {180});
    const measurement m{run};
    EXPECT_FALSE(run.fatal);
    EXPECT_EQ(m.recording.size(), 201U);
    EXPECT_GT(m.listing_end, 0U);  // the listing followed and the monitor went on
}

TEST_F(Measurement, AnInflationThatNeverReachesTheTargetStopsAfter60Seconds) {
    const auto run = testing_support::run_measurement(ms(200'000), {100});
    const measurement m{run};
    ASSERT_GT(m.release, 0U);
    EXPECT_GE(m.release - m.reading_starts[0], ms(60'000));
    EXPECT_LT(m.release - m.reading_starts[0], ms(60'000) + ms(100));
    EXPECT_EQ(m.lines, cycle_lines());
    // With the recording bounded by the buffer, the whole cycle stays within 180 s.
    EXPECT_LT(m.listing_end - m.reading_starts[0], ms(180'000));
}

TEST_F(Measurement, AFaultWhileInflatingStopsThePumpAndOpensTheValve) {
    // The converter dies at the third conversion of the measurement, with the pump running.
    sim::world& board = sim::world::instance();
    std::size_t conversions = 0;
    board.schedule_input(ms(300), stm32::device::pa0, true);
    board.schedule_input(ms(400), stm32::device::pa0, false);
    bool measuring = false;
    const auto broken = testing_support::run_firmware(
        ms(5'000),
        [&](kernel::clock_reading) {
            if (measuring && ++conversions == 3) {
                board.converters[0].never_finishes = true;
            }
            return test_support::count_for_mmhg(measuring ? 100 : 0);
        },
        [&](const scenario::event& e) {
            measuring = measuring || (e.kind == event_kind::query && e.value != 0);
        });
    ASSERT_TRUE(broken.fatal);
    const auto fatal = broken.of_kind(event_kind::fatal);
    ASSERT_EQ(fatal.size(), 1U);
    EXPECT_EQ(testing_support::line_changes(broken.between(fatal[0].time, ms(5'000))),
              (std::vector<std::string>{"clear solenoid_valve", "clear motor", "clear enable_a",
                                        "clear enable_b"}));
    for (const auto line :
         {stm32::device::pd12, stm32::device::pd13, stm32::device::pd14, stm32::device::pd15}) {
        EXPECT_FALSE(board.gpio.pin(line).output_level);
    }
}

}  // namespace
