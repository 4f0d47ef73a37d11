#include "scenario/cuff_model.hpp"

#include <gtest/gtest.h>

#include <cmath>

#include "board_view.hpp"
#include "pressure.hpp"
#include "support/sim_run.hpp"

namespace {

using scenario::cuff_model;
using scenario::drive_levels;
using testing_support::ms;

constexpr drive_levels pumping{true, true, true, true};
constexpr drive_levels holding{true, false, true, false};  // the release pattern
constexpr drive_levels open_valve{false, false, false, false};

scenario::cuff_properties quiet_cuff() {
    scenario::cuff_properties cuff;
    cuff.oscillation_mmhg = 0;
    cuff.noise_counts = 0;
    return cuff;
}

TEST(CuffModel, InflatesBleedsSlowlyAndDumpsFast) {
    cuff_model cuff{{}, quiet_cuff(), 1};
    cuff.set_lines(0, pumping);
    EXPECT_NEAR(cuff.cuff_pressure(ms(1000)), 12.0, 0.5);  // about 12 mmHg/s into an empty cuff
    EXPECT_LT(cuff.cuff_pressure(ms(15'000)), 171.0);      // slower against the pressure
    const double at_25s = cuff.cuff_pressure(ms(25'000));
    EXPECT_GT(at_25s, 171.0);
    cuff.set_lines(ms(25'000), holding);
    EXPECT_NEAR(cuff.cuff_pressure(ms(30'000)), at_25s - 15.0, 1e-9);  // 3 mmHg/s
    cuff.set_lines(ms(30'000), open_valve);
    EXPECT_LT(cuff.cuff_pressure(ms(31'500)), 2.0);
    EXPECT_GE(cuff.cuff_pressure(ms(40'000)), 0.0);
}

TEST(CuffModel, PumpingWithTheValveOpenDoesNotInflate) {
    cuff_model cuff{{}, quiet_cuff(), 1};
    cuff.set_lines(0, {false, true, true, true});
    EXPECT_EQ(cuff.cuff_pressure(ms(5000)), 0.0);
}

TEST(CuffModel, HeartbeatsPeakNearTheMeanPressureAndFadeOutsideTheBand) {
    scenario::cuff_properties props;
    props.noise_counts = 0;
    // The oscillation's swing over one beat while the cuff is held at a pressure.
    auto swing_at = [&](double mmhg) {
        cuff_model cuff{{120, 80, 60}, props, 1};
        cuff.set_lines(0, pumping);
        kernel::clock_reading t = 0;
        while (cuff.cuff_pressure(t) < mmhg) {
            t += ms(1);
        }
        cuff.set_lines(t, holding);
        double low = 1e9;
        double high = -1e9;
        for (int step = 0; step < 1000; ++step) {  // one beat at 60 per minute
            const kernel::clock_reading now = t + ms(step);
            const double pulse = cuff.pressure_with_pulse(now) - cuff.cuff_pressure(now);
            low = std::min(low, pulse);
            high = std::max(high, pulse);
        }
        return high - low;
    };
    const double at_mean = swing_at(93.3);
    EXPECT_NEAR(at_mean, 3.0, 0.1);
    EXPECT_LT(swing_at(145), at_mean / 4);
    EXPECT_LT(swing_at(60), at_mean / 4);
    EXPECT_GT(swing_at(120), swing_at(145));
}

TEST(CuffModel, TheSensorInvertsTheFirmwaresScale) {
    for (const double mmhg : {0.0, 71.0, 150.0, 210.0}) {
        cuff_model cuff{{}, quiet_cuff(), 1};
        cuff.set_lines(0, pumping);
        kernel::clock_reading t = 0;
        while (cuff.cuff_pressure(t) < mmhg) {
            t += 18'000;  // 100 us: under 0.002 mmHg a step
        }
        EXPECT_EQ(pressure::convert(cuff.sensor_count(t)).pressure_total,
                  static_cast<std::uint32_t>(std::lround(mmhg)))
            << mmhg;
    }
}

TEST(CuffModel, NoiseIsSmallAndRepeatsForTheSameSeed) {
    cuff_model a{{}, {}, 7};
    cuff_model b{{}, {}, 7};
    for (int k = 0; k < 100; ++k) {
        const std::uint16_t count = a.sensor_count(ms(k));
        EXPECT_EQ(count, b.sensor_count(ms(k)));
        EXPECT_EQ(pressure::convert(count).pressure_total, 0U);  // a cuff at rest reads 0
    }
}

// A waveform samples the model every 5 ms between its changes and conversions; the counts must be
// those of a run without one, to the bit (a run with --vcd gives the same trace as one without).
TEST(CuffModel, LookingAtThePressureChangesNothingTheModelGives) {
    cuff_model watched{{}, {}, 3};
    cuff_model alone{{}, {}, 3};
    const drive_levels phases[] = {pumping, holding, open_valve};
    for (int k = 0; k < 300; ++k) {
        const drive_levels lines = phases[k / 100];
        const kernel::clock_reading at = ms(75) * static_cast<kernel::clock_reading>(k);
        watched.set_lines(at, lines);
        alone.set_lines(at, lines);
        for (int probe = 1; probe < 15; ++probe) {
            static_cast<void>(watched.pressure_with_pulse(
                at + ms(5) * static_cast<kernel::clock_reading>(probe)));
        }
        const kernel::clock_reading read_at = at + ms(74);
        // Exactly: a look that moved the model would split its steps, and their rounding shows.
        ASSERT_EQ(watched.cuff_pressure(read_at), alone.cuff_pressure(read_at)) << "at " << k;
        ASSERT_EQ(watched.sensor_count(read_at), alone.sensor_count(read_at)) << "at " << k;
    }
}

TEST(CuffModel, OneWholeMeasurementOnTheModelListsPointsInsideThePatientsRange) {
    testing_support::fresh_board();
    cuff_model cuff{{}, {}, 1};
    sim::world& board = sim::world::instance();
    board.schedule_input(ms(1000), stm32::device::pa0, true);
    board.schedule_input(ms(1100), stm32::device::pa0, false);
    std::vector<std::uint32_t> listed;
    const auto run = testing_support::run_firmware(
        ms(120'000), [&](kernel::clock_reading t) { return cuff.sensor_count(t); },
        [&](const scenario::event& e) {
            if (e.kind == scenario::event_kind::line_set ||
                e.kind == scenario::event_kind::line_cleared) {
                cuff.set_lines(e.time, simulator::drive_levels_on(board));
            }
            if (e.kind == scenario::event_kind::put && e.y > 0) {
                listed.push_back(static_cast<std::uint32_t>(std::stoul(e.text)));
            }
        });
    EXPECT_FALSE(run.fatal);
    ASSERT_FALSE(listed.empty());
    for (const std::uint32_t mmhg : listed) {
        EXPECT_GE(mmhg, 80U);
        EXPECT_LE(mmhg, 130U);
    }
}

}  // namespace
