// Every fault of the real image ends with the pump off: the four drive lines low in the safe
// state's single write within 1 ms of when the image could first notice, nothing set afterwards
// until a reset, and the red LED toggling every 500 ms where the tick still runs. A hang, a
// lockup or a stopped tick ends in the watchdog's reset. A fault inside the indication enters it
// again, the lines still low.
#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <functional>
#include <future>
#include <iterator>
#include <optional>
#include <string>

#include "fault_outcome.hpp"
#include "program_runs.hpp"

namespace {

using namespace emulated_board;

constexpr std::int64_t ms = 1000;  // in microseconds
constexpr std::int64_t frame_us = 15'307;
// The watchdog: 16,384 LSI cycles; 0.512 s at 32 kHz.
constexpr std::int64_t watchdog_us_at_32khz = 512'000;

// When the image could first notice the fault, from the run without it: the firmware's own
// bound after it next uses the part (the conversion's 1 ms, the panel byte's and the copy's
// 2 ms, the reload's 4 frames), or at once.
using noticing = std::function<std::optional<std::int64_t>(const std::vector<traced_event>& twin,
                                                           std::int64_t injected)>;

noticing after_next(std::vector<std::string> prefixes, std::int64_t bound_us) {
    return [prefixes = std::move(prefixes), bound_us](
               const std::vector<traced_event>& twin,
               std::int64_t injected) -> std::optional<std::int64_t> {
        const auto use = next_use(twin, injected, prefixes);
        return use ? std::optional{*use + bound_us} : std::nullopt;
    };
}

struct fault_case {
    const char* kind;
    noticing notice;
};

// Each run goes on for 1.3 s after the fault, so that the red LED toggles three times.
constexpr std::int64_t watch_after_ms = 1300;

// No fault put in makes the image do what the chip forbids: a run with one still has no
// complaint (its status would be 4, not 3).
void expect_no_complaint(const std::string& name, const program_run& run) {
    EXPECT_EQ(run.complaints, std::vector<std::string>{}) << name;
}

void expect_safe(const std::string& name, const fault_outcome& f,
                 std::optional<std::int64_t> noticed) {
    ASSERT_GE(f.injected_us, 0) << name << ": no fault was put in";
    ASSERT_TRUE(f.safe_us) << name << ": the lines never reached the safe state";
    if (noticed) {
        EXPECT_LE(*f.safe_us, *noticed + 1 * ms) << name << ": the safe state came late";
    }
    EXPECT_FALSE(f.set_after_safe) << name << ": a drive line was set after the safe state";
}

void expect_blinking(const std::string& name, const fault_outcome& f) {
    ASSERT_TRUE(f.fatal_us) << name << ": no fatal-error indication";
    ASSERT_GE(f.red_led_toggles.size(), 3U) << name << ": the red LED does not blink";
    for (std::size_t k = 1; k < f.red_led_toggles.size(); ++k) {
        const std::int64_t half_period = f.red_led_toggles[k] - f.red_led_toggles[k - 1];
        EXPECT_NEAR(static_cast<double>(half_period), 500.0 * ms, 1.0 * ms)
            << name << ": toggle " << k;
    }
}

TEST(Faults, EachEndsWithThePumpOffAndTheRedLedBlinking) {
    ASSERT_FALSE(image_path().empty()) << "SEVRIN_IMAGE names the image under test";
    const test_support::scratch folder{"fault"};
    const fault_case cases[] = {
        {"adc", after_next({"adc "}, 1 * ms)},
        {"ltdc", after_next({"put "}, 4 * frame_us)},
        {"dma2d", after_next({"put "}, 2 * ms)},
        {"dma2d-error", after_next({"put "}, 0)},
        {"bus", after_next({"adc ", "put ", "clear ", "set "}, 0)},
        {"stack", [](const auto&, std::int64_t injected) { return injected + 1 * ms; }},
        {"interrupt", [](const auto&, std::int64_t injected) { return injected + 1 * ms; }},
    };
    // In idle passes at 2 s, and while the pump inflates the cuff at 5 s.
    const std::pair<const char*, std::int64_t> phases[] = {{"", 2000}, {"--press 1000 ", 5000}};
    // The runs are apart from each other: all at once, then looked at one by one.
    struct run_of_case {
        std::string name;
        const fault_case* fault;
        std::future<program_run> run;
    };
    std::vector<std::shared_future<program_run>> twins;
    std::vector<run_of_case> runs;
    for (const auto& [inputs, at_ms] : phases) {
        const std::string scenario =
            std::string{inputs} + "--until " + std::to_string(at_ms + watch_after_ms);
        twins.push_back(std::async(std::launch::async, [&folder, scenario] {
                            return run_emulator(folder, scenario);
                        }).share());
        for (const fault_case& c : cases) {
            // Appended: GCC 12 at -O2 flags "@" + std::string with a false -Wrestrict.
            std::string name{c.kind};
            name += '@';
            name += std::to_string(at_ms);
            std::string arguments = scenario;
            arguments += " --fail ";
            arguments += name;
            runs.push_back({name, &c, std::async(std::launch::async, [&folder, arguments] {
                                return run_emulator(folder, arguments);
                            })});
        }
    }
    for (std::size_t k = 0; k < runs.size(); ++k) {
        const program_run& twin = twins[k / std::size(cases)].get();
        ASSERT_EQ(twin.status, 0) << twin.err;
        const program_run run = runs[k].run.get();
        expect_no_complaint(runs[k].name, run);
        EXPECT_EQ(run.status, 3) << runs[k].name << ": " << run.err;
        const fault_outcome f = outcome_of(run.trace);
        expect_safe(runs[k].name, f, runs[k].fault->notice(twin.trace, f.injected_us));
        expect_blinking(runs[k].name, f);
    }
}

// The fault table's bounds (README, "What a fault does") on the inflation's longest paths: a fault
// after its last reading waits out the last 75 ms wait and the settling pause for the first
// sample, and with an inflation that ends above the band (nothing recorded) the search too.
TEST(Faults, AfterTheInflationsLastReadingTheReactionStaysWithinTheTablesBound) {
    const test_support::scratch folder{"fault"};
    struct path_case {
        const char* name;
        std::vector<std::uint32_t> readings_mmhg;  // of the measurement; the last repeats
        const char* kind;
        double bound_ms;
    };
    const path_case cases[] = {
        {"ltdc, the first sample in the band", {100, 150, 172, 172, 70}, "ltdc", 239.4},
        {"adc, nothing recorded", {100, 150, 215}, "adc", 453.4},
        {"ltdc, nothing recorded", {100, 150, 215}, "ltdc", 499.4},
        {"dma2d-error, nothing recorded", {100, 150, 215}, "dma2d-error", 452.4},
    };
    for (const path_case& c : cases) {
        const std::string scenario =
            "--counts " + folder.file("counts", measurement_counts(folder, 1030, c.readings_mmhg)) +
            " --press 1030 --until 4000";
        const program_run twin = run_emulator(folder, scenario);
        ASSERT_EQ(twin.status, 0) << c.name << ": " << twin.err;
        // The inflation's last put: the last before the release pattern's clear of the motor.
        const auto released = std::find_if(
            twin.trace.begin(), twin.trace.end(),
            [](const traced_event& e) { return e.what == "clear motor" && e.us > 1'100'000; });
        ASSERT_NE(released, twin.trace.end()) << c.name;
        const auto last_put =
            std::find_if(std::make_reverse_iterator(released), twin.trace.rend(),
                         [](const traced_event& e) { return e.what.starts_with("put "); });
        ASSERT_NE(last_put, twin.trace.rend()) << c.name;
        const std::int64_t at_ms = last_put->us / ms + 1;
        const std::string name = std::string{c.name} + " at " + std::to_string(at_ms) + " ms";
        const program_run run =
            run_emulator(folder, scenario + " --fail " + c.kind + "@" + std::to_string(at_ms));
        expect_no_complaint(name, run);
        EXPECT_EQ(run.status, 3) << name << ": " << run.err;
        const fault_outcome f = outcome_of(run.trace);
        ASSERT_TRUE(f.safe_us) << name;
        EXPECT_LE(static_cast<double>(*f.safe_us - f.injected_us), c.bound_ms * ms) << name;
    }
}

// The idle pass that takes a second measurement's press erases the first one's list (11 lines on
// the screen) before its next conversion: an adc fault after the pass's first reading is noticed
// within the table's idle bound for that path, 185.8 ms.
TEST(Faults, ThePassThatErasesAListNoticesAConverterFaultWithinTheTablesBound) {
    const test_support::scratch folder{"fault"};
    std::vector<std::uint32_t> long_list{172};
    for (std::size_t k = 0; k < 60; ++k) {
        long_list.push_back(std::array<std::uint32_t, 3>{180, 170, 175}[k % 3]);
    }
    long_list.insert(long_list.end(), {70, 0});
    const std::string scenario =
        "--counts " + folder.file("counts", measurement_counts(folder, 1030, long_list)) +
        " --press 1030 --press 16000 --until 17000";
    const program_run twin = run_emulator(folder, scenario);
    ASSERT_EQ(twin.status, 0) << twin.err;
    const std::vector<traced_event> taken = events_of(twin.trace, {"query true"});
    ASSERT_EQ(taken.size(), 2U);
    const auto query = std::find_if(
        twin.trace.begin(), twin.trace.end(),
        [&](const traced_event& e) { return e.what == "query true" && e.us == taken[1].us; });
    const auto reading =
        std::find_if(std::make_reverse_iterator(query), twin.trace.rend(),
                     [](const traced_event& e) { return e.what.starts_with("adc "); });
    ASSERT_NE(reading, twin.trace.rend());
    const std::int64_t at_ms = reading->us / ms + 1;
    const program_run run = run_emulator(folder, scenario + " --fail adc@" + std::to_string(at_ms));
    expect_no_complaint("adc", run);
    EXPECT_EQ(run.status, 3) << run.err;
    const fault_outcome f = outcome_of(run.trace);
    ASSERT_TRUE(f.safe_us);
    EXPECT_LE(static_cast<double>(*f.safe_us - f.injected_us), 185.8 * ms) << "adc@" << at_ms;
}

TEST(Faults, ThePanelsSerialBusSilentDuringItsSetUp) {
    const test_support::scratch folder{"fault"};
    const program_run twin = run_emulator(folder, "--until 1600");
    const program_run run = run_emulator(folder, "--until 1600 --fail spi@150");
    expect_no_complaint("spi@150", run);
    EXPECT_EQ(run.status, 3) << run.err;
    const fault_outcome f = outcome_of(run.trace);
    // The next byte after the 200 ms wait; a byte is given 2 ms.
    expect_safe("spi@150", f, after_next({"set motor"}, 2 * ms)(twin.trace, f.injected_us));
    expect_blinking("spi@150", f);
}

TEST(Faults, AStartUpPartThatNeverGetsReadyStopsTheStartUpBeforeAnyLineIsSet) {
    const test_support::scratch folder{"fault"};
    // A clock, the watchdog's settings, or (tick@0) SysTick stopped from power-up, which the
    // start-up's check of the tick sees.
    const std::vector<std::string> kinds{"hse", "pll", "overdrive", "pllsai", "iwdg", "tick@0"};
    // The runs are apart from each other: all at once, then looked at one by one.
    std::vector<std::future<program_run>> runs;
    runs.reserve(kinds.size());
    for (const std::string& kind : kinds) {
        runs.push_back(std::async(std::launch::async, [&folder, kind] {
            return run_emulator(folder, "--until 1600 --fail " + kind);
        }));
    }
    for (std::size_t k = 0; k < kinds.size(); ++k) {
        const std::string& kind = kinds[k];
        const program_run run = runs[k].get();
        expect_no_complaint(kind, run);
        EXPECT_EQ(run.status, 3) << kind << ": " << run.err;
        const fault_outcome f = outcome_of(run.trace);
        ASSERT_TRUE(f.safe_us) << kind;
        EXPECT_FALSE(f.set_before_safe) << kind << ": a line was set before the safe state";
        EXPECT_FALSE(f.set_after_safe) << kind;
        // Before the tick runs the blink is a busy wait: it toggles, at its own pace.
        EXPECT_GE(f.red_led_toggles.size(), 3U) << kind;
        if (kind == "tick@0") {
            EXPECT_NE(run.err.find("tick timer did not start"), std::string::npos) << run.err;
        }
    }
}

TEST(Faults, AFaultInTheIndicationKeepsTheLinesLowTheFirstErrorAndTheBlinking) {
    // The converter fails; then, while the red LED blinks, a bus fault: the fatal-error path is
    // entered again from the fault handler, without the kernel (SysTick's wraps, polled).
    const test_support::scratch folder{"fault"};
    const program_run run = run_emulator(folder, "--fail adc@2000 --fail bus@2600 --until 3700");
    expect_no_complaint("adc, then bus", run);
    EXPECT_EQ(run.status, 3) << run.err;
    const fault_outcome f = outcome_of(run.trace);
    ASSERT_TRUE(f.safe_us);
    EXPECT_FALSE(f.set_after_safe) << "a drive line was set after the safe state";
    EXPECT_EQ(events_of(run.trace, {"fatal"}).size(), 2U);
    EXPECT_NE(run.err.find("conversion did not end"), std::string::npos) << run.err;
    std::vector<std::int64_t> toggles;
    for (const traced_event& e : events_of(run.trace, {"set red_led", "clear red_led"})) {
        if (e.us > 2600 * ms) {
            toggles.push_back(e.us);
        }
    }
    ASSERT_GE(toggles.size(), 3U) << "the red LED stopped blinking";
    for (std::size_t k = 1; k < toggles.size(); ++k) {
        EXPECT_NEAR(static_cast<double>(toggles[k] - toggles[k - 1]), 500.0 * ms, 1.0 * ms);
    }
}

TEST(Faults, AHangOrALockupEndsInTheWatchdogsResetWithTheLinesLow) {
    const test_support::scratch folder{"fault"};
    // The LSI's data-sheet range, 17..47 kHz: the period scales from 0.512 s at 32 kHz.
    const std::pair<const char*, std::int64_t> oscillators[] = {
        {"17000", watchdog_us_at_32khz * 32 / 17},
        {"32000", watchdog_us_at_32khz},
        {"47000", watchdog_us_at_32khz * 32 / 47}};
    for (const auto& [lsi, period_us] : oscillators) {
        // Two faults in a row: the stack pointer moved before the bus fault is taken, whose
        // exception entry then locks the core up before its handler runs. The last refresh came
        // before the first fault (a refresh is a peripheral access too).
        for (const char* kind : {"tick@5000", "lockup@5000", "bus@4950 --fail stack@4990"}) {
            const std::string name = std::string{kind} + " at " + lsi + " Hz";
            const program_run run =
                run_emulator(folder, std::string{"--press 1000 --until 7000 --lsi-hz "} + lsi +
                                         " --fail " + kind);
            expect_no_complaint(name, run);
            EXPECT_EQ(run.status, 0) << name << ": " << run.err;
            const fault_outcome f = outcome_of(run.trace);
            ASSERT_TRUE(f.reset_us) << name << ": no reset";
            expect_safe(name, f, f.injected_us + period_us);
            // The pump ran until the reset: the measurement had set the lines.
            EXPECT_TRUE(f.set_before_safe) << name;
        }
    }
}

TEST(Faults, AnInterruptStormRunsOneMeasurementAPressTakenAndNoReset) {
    const test_support::scratch folder{"fault"};
    // Rising edges on PA0 at a kilohertz for ten seconds, from the shell: too many for one
    // command line.
    const program_run run = run_emulator(
        folder, "$(for ms in $(seq 1000 10999); do echo --press $ms:500; done) --until 12000");
    expect_no_complaint("storm", run);
    EXPECT_EQ(run.status, 0) << run.err;
    EXPECT_EQ(events_of(run.trace, {"press"}).size(), 10'000U);
    EXPECT_TRUE(events_of(run.trace, {"reset ", "fatal"}).empty());
    // The first press taken starts a measurement, which the storm does not interrupt; it is
    // still inflating at the end (about 21 s), so no other press is taken.
    EXPECT_EQ(events_of(run.trace, {"query true"}).size(), 1U);
    EXPECT_EQ(events_of(run.trace, {"set enable_b"}).size(), 1U);
}

}  // namespace
