// A trace's inputs for a run to take again: its conversions in order, PA0's high intervals from
// its presses and releases, its end, the reset it began with.
#include "scenario/replay.hpp"

#include <gtest/gtest.h>

#include <limits>
#include <sstream>

#include "scenario/run_inputs.hpp"
#include "support/command_run.hpp"

namespace {

using scenario::replay_inputs;

// Through the one reader of traces, as --replay reads a file.
std::variant<replay_inputs, scenario::refusal> inputs_of(const std::string& text) {
    std::istringstream in{text};
    auto read = scenario::read_trace(in, "t");
    if (auto* refused = std::get_if<scenario::refusal>(&read)) {
        return std::move(*refused);
    }
    return scenario::replay_inputs_of(std::get<std::vector<scenario::trace_entry>>(read), "t");
}

TEST(Replay, TakesTheConversionsInOrderAndPa0HighFromEachPressToItsRelease) {
    constexpr std::int64_t run_end = std::numeric_limits<std::int64_t>::max();
    const auto got = inputs_of(
        "0 reset pin\n"
        "10 adc 2048\n"
        "20 release\n"  // no press before it: PA0 was low
        "30 press\n"
        "40 adc 0\n"
        "50 release\n"
        "60 press\n"
        "70 press\n"  // a second rising edge: the first press ended unseen
        "80 reset watchdog\n"
        "90 adc 4095\n"
        "100 end\n");
    ASSERT_TRUE(std::holds_alternative<replay_inputs>(got));
    const replay_inputs& inputs = std::get<replay_inputs>(got);
    EXPECT_EQ(inputs.counts, (std::vector<std::uint16_t>{2048, 0, 4095}));
    ASSERT_EQ(inputs.pa0_high.size(), 3U);
    EXPECT_EQ(inputs.pa0_high[0].rises_us, 30);
    EXPECT_EQ(inputs.pa0_high[0].falls_us, 50);
    EXPECT_EQ(inputs.pa0_high[1].rises_us, 60);
    EXPECT_EQ(inputs.pa0_high[1].falls_us, 70);
    EXPECT_EQ(inputs.pa0_high[2].rises_us, 70);
    EXPECT_EQ(inputs.pa0_high[2].falls_us, run_end) << "still down at the trace's end";
    EXPECT_EQ(inputs.end_us, 100);
    EXPECT_EQ(inputs.start_reset, "pin");

    const auto from_power_up = inputs_of("5 reset pin\n10 adc 1\n20 end\n");
    ASSERT_TRUE(std::holds_alternative<replay_inputs>(from_power_up));
    EXPECT_FALSE(std::get<replay_inputs>(from_power_up).start_reset) << "a reset after the start";
}

TEST(Replay, RefusesATraceWithoutConversionsOrEndOrWithAValueThatIsNoCount) {
    const std::pair<const char*, const char*> cases[] = {
        {"10 press\n20 end\n", "no conversion"},
        {"10 adc 7\n", "t: does not say where its run ended"},
        {"10 adc 4096\n20 end\n", "t:1: '10 adc 4096': 'adc' takes a count in 0..4095"},
        {"10 adc seven\n20 end\n", "0..4095"},
        // A release dated before its press: PA0 would stay high to the end.
        {"10 adc 7\n100 press\n50 release\n200 end\n", "t:3: '50 release': a time before"},
        // Resets no replay gives, refused alike by both programs.
        {"0 reset brown-out\n10 adc 7\n20 end\n", "brown-out reset, which no replay gives"},
        {"0 reset power-on\n10 adc 7\n20 end\n", "power-on reset, which no replay gives"},
    };
    for (const auto& [text, reason] : cases) {
        const auto got = inputs_of(text);
        ASSERT_TRUE(std::holds_alternative<scenario::refusal>(got)) << text;
        EXPECT_NE(std::get<scenario::refusal>(got).reason.find(reason), std::string::npos)
            << std::get<scenario::refusal>(got).reason;
    }
}

TEST(Replay, ARunGoesOnToItsTracesEndRoundedUpToTheMillisecond) {
    const test_support::scratch folder{"replay-end"};
    // A replay that stopped at 5931 ms would lose what its trace did in the last 725 us.
    const std::pair<std::int64_t, std::int64_t> cases[] = {
        {5'931'725, 5932}, {5'931'001, 5932}, {5'931'000, 5931}, {0, 0}};
    for (const auto& [end_us, until_ms] : cases) {
        scenario::run_options options;
        options.replay_file =
            folder.file("t.trace", "0 adc 7\n" + std::to_string(end_us) + " end\n");
        const auto loaded = scenario::load_run_inputs(options);
        ASSERT_TRUE(std::holds_alternative<scenario::run_inputs>(loaded)) << end_us;
        EXPECT_EQ(std::get<scenario::run_inputs>(loaded).until_ms, until_ms) << end_us;
    }
}

}  // namespace
