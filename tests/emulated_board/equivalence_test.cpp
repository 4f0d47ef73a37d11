// The real image on the emulated board does what the simulator does, scenario by scenario, and
// keeps the firmware's timing rules by itself.
#include <gtest/gtest.h>

#include <array>
#include <sstream>
#include <string>
#include <vector>

#include "program_runs.hpp"
#include "scenario/trace_comparison.hpp"

namespace {

using namespace emulated_board;

struct scenario_case {
    const char* name;
    std::string arguments;
};

// The first findings, each with its rule; a broken period would otherwise repeat for every event.
void report(const char* scenario, const std::vector<scenario::finding>& found,
            std::string_view first_name, std::string_view second_name) {
    constexpr std::size_t shown = 10;
    for (std::size_t k = 0; k < found.size() && k < shown; ++k) {
        ADD_FAILURE() << scenario << ": " << describe(found[k], first_name, second_name);
    }
    if (found.size() > shown) {
        ADD_FAILURE() << scenario << ": and " << found.size() - shown << " more";
    }
}

void expect_agreement(const test_support::scratch& folder, const scenario_case& c) {
    const program_run simulated = run_simulator(folder, c.arguments);
    // The simulator ends its run at a fatal error; the image's indication would go on to the
    // scenario's end, slowly (its blink polls the tick in a handler).
    const program_run emulated = run_emulator(folder, c.arguments + " --after-fatal 1000");
    ASSERT_EQ(simulated.status, 0) << c.name << ": " << simulated.err;
    EXPECT_EQ(emulated.complaints, std::vector<std::string>{}) << c.name;
    ASSERT_EQ(emulated.status, 0) << c.name << ": " << emulated.err;
    report(c.name, scenario::compare_traces(simulated.trace, emulated.trace), "simulated",
           "emulated");
    report(c.name, scenario::check_timing(emulated.trace), "", "");
    EXPECT_FALSE(simulated.screen_png.empty());
    EXPECT_TRUE(simulated.screen_png == emulated.screen_png)
        << c.name << ": the final screens differ";
    EXPECT_EQ(simulated.out, emulated.out) << c.name << ": the screens read back as text";
}

// A measurement's counts as a trace to replay, with its presses at odd microseconds: the one
// that starts it, one within the debounce after it, one taken in the idle passes after the list.
std::string replay_with_odd_presses(const test_support::scratch& folder) {
    const std::string counts = measurement_counts(folder, 1030, test_support::worked_example);
    std::string trace;
    std::int64_t us = 10;
    std::istringstream words{counts};
    for (std::string count; words >> count; ++us) {
        trace += std::to_string(us) + " adc " + count + "\n";
    }
    trace += "1030457 press\n1130001 release\n1200733 press\n1210733 release\n";
    trace += "16000291 press\n16100291 release\n20000000 end\n";
    return trace;
}

TEST(TheImageAndTheSimulator, AgreeOnEveryScenario) {
    ASSERT_FALSE(image_path().empty()) << "SEVRIN_IMAGE names the image under test";
    const test_support::scratch folder{"equivalence"};
    const auto counts = [&folder](const std::string& name, const std::string& text) {
        return "--counts " + folder.file(name, text);
    };
    // The band edges: 170 keeps the inflation going, 171 ends it; 210 and 71 stay in the band,
    // 70 leaves it. Then 211 leaves it from above.
    const std::vector<std::uint32_t> edges{100, 150, 170, 171, 210, 71, 70};
    const std::vector<std::uint32_t> above{171, 211};
    // Two measurements, the second from a press during the first one's recording: the pass after
    // the listing takes it (its one reading at 0 mmHg), so that no idle pass of a length that
    // depends on the listing's comes between.
    const std::vector<std::uint32_t> twice{171, 175, 170, 172, 90, 70, 0, 171, 160, 162, 70};
    // A dip every third sample lists a Korotkoff line every 3 ms of the search: the 11th at y 300
    // has 20 rows on the screen, the later ones none; a second measurement erases the eleven.
    std::vector<std::uint32_t> long_list{172};
    for (std::size_t k = 0; k < 135; ++k) {
        long_list.push_back(std::array<std::uint32_t, 3>{180, 170, 175}[k % 3]);
    }
    long_list.insert(long_list.end(), {70, 0, 172, 100, 70});
    const scenario_case cases[] = {
        {"idle passes over chosen counts",
         counts("idle", "2048 1261 3000 0 120 121 4095 2867 1277 3509 3510") + " --until 3000"},
        {"the listing's worked example",
         counts("worked", measurement_counts(folder, 1030, test_support::worked_example)) +
             " --press 1030 --after-listing 500 --until 20000"},
        {"the band edges", counts("edges", measurement_counts(folder, 1030, edges)) +
                               " --press 1030 --after-listing 500 --until 20000"},
        {"leaving the band from above", counts("above", measurement_counts(folder, 1030, above)) +
                                            " --press 1030 --after-listing 500 --until 20000"},
        {"a second measurement", counts("twice", measurement_counts(folder, 1030, twice)) +
                                     " --press 1030 --press 1600 --until 9000"},
        {"a list past the screen's bottom, erased by a second measurement",
         counts("long", measurement_counts(folder, 1030, long_list)) +
             " --press 1030 --press 32000 --until 36000"},
        // A cuff that never fills: the inflation gives up after its 60 s, and the reading, still
        // in the band, fills the recording's buffer, which ends the phase.
        {"a cuff stuck at 100 mmHg, the buffer filled",
         counts("stuck", measurement_counts(folder, 1030, {100})) +
             " --press 1030 --after-listing 500 --until 120000"},
        {"the default cuff scenario", "--press 1000 --after-listing 1000 --until 180000"},
        // The start-up's debounce counts from the kernel clock's start, 2.27 ms after power-up:
        // a press at 252 ms is not taken, one at 600 ms is.
        {"a press within the start-up's debounce", "--press 252 --press 600 --until 900"},
        // A patient whose conversion once came out a count apart in the two programs: the model is
        // sampled at the same instant in both.
        {"a fast heart on the cuff model",
         "--systolic 234.0 --diastolic 93.0 --heart-rate 177.2 --seed 1490708857 "
         "--oscillation 1.6 --press 2914 --until 23766"},
        // A replay runs as a direct run does: presses at any microsecond, the second one within
        // the debounce of the first's query.
        {"a replay with presses at odd microseconds",
         "--replay " + folder.file("replay.trace", replay_with_odd_presses(folder))},
    };
    for (const scenario_case& c : cases) {
        expect_agreement(folder, c);
    }
}

}  // namespace
