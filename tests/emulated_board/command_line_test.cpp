// sevrin-emu as a person runs it: what it refuses, with the simulator's refusals for the
// options they share, and what it writes.
#include <gtest/gtest.h>

#include <sys/wait.h>

#include <algorithm>
#include <cstdlib>
#include <filesystem>
#include <string>

#include "program_runs.hpp"

namespace {

using namespace emulated_board;
namespace fs = std::filesystem;

// Each case also passes a writable --trace path, so the trace's absence afterwards shows that the
// refusal came before that file was created.
TEST(EmulatorCommandLine, BadInputIsRefusedWithOneLineAndNoOutputFile) {
    const test_support::scratch folder{"emu-cli"};
    const std::string trace = (folder.path() / "t.txt").string();
    // Readable but without ELF contents, so it is refused for what it holds, while the missing
    // path below is refused for not being there.
    const std::string not_an_image = folder.file("image.txt", "not an ELF file");
    struct refusal_case {
        std::string arguments;  // after the image
        const char* says;
    };
    // The folder "no" is never made, so files under it cannot be opened. With no --until the
    // expected words put the end at 3000 ms, and a press at exactly 3000 is already too late. With
    // --until 4000, bus@1000 lies inside the run, so the message must name tick@4000 alone.
    const refusal_case cases[] = {
        {"--fail foo@100", "KIND is one of"},
        {"--fail adc", "MS is needed"},
        {"--fail adc@-1", "MS is a whole number"},
        {"--fail hse@2935", "hse acts from power-up and takes no MS"},
        {"--after-fatal 1.5", "not a whole number"},
        {"--lsi-hz 5000", "17000..47000"},
        {"--systolic nan", "not a plain decimal"},
        {"--press 1e3", "not a press"},
        {"--until 0x10", "not a whole number"},
        {"--counts /nonexistent", "cannot read counts file"},
        {"--screen " + (folder.path() / "no" / "s.png").string(), "cannot write"},
        {"--coverage " + (folder.path() / "no" / "c.info").string(), "cannot write"},
        {"--coverage " + trace, "are the same file"},
        {"--gdb 70000", "PORT is a whole number"},
        {"--gdb example.org:3333", "ADDR is a dotted IPv4 address"},
        {"--gdb 0 --serve 0", "--serve takes no --gdb"},
        {"--bogus", "bogus"},
        // Nothing that could never happen: a fault after the run's end, a lockup before the
        // watchdog starts; the simulator's converter fault, with the image's way to it.
        {"--fail adc@5000", "--fail adc@5000: lies at or after the run's end at 3000 ms"},
        {"--until 4000 --fail bus@1000 --fail tick@4000", "--fail tick@4000: lies at or after"},
        {"--press 3000", "--press 3000: lies at or after the run's end at 3000 ms"},
        {"--fail lockup@0", "lockup@0 comes before the watchdog starts"},
        {"--converter-fails-at 1000", "sevrin-sim's option; on the image, --fail adc@1000"},
    };
    for (const refusal_case& c : cases) {
        const program_run run = run_emulator(folder, c.arguments + " --trace " + trace, false);
        EXPECT_EQ(run.status, 2) << c.arguments;
        EXPECT_NE(run.err.find(c.says), std::string::npos) << c.arguments << ": " << run.err;
        // Counts line ends: a message without its newline gives 0 and a usage text after it gives
        // more than 1, and both fail.
        EXPECT_EQ(std::count(run.err.begin(), run.err.end(), '\n'), 1) << c.arguments;
        // The path is shared by all cases, so a trace left behind by one would also fail those
        // after it.
        EXPECT_FALSE(fs::exists(trace)) << c.arguments;
    }
    // The image itself: missing, unreadable, or not one.
    for (const std::string& image : {std::string{"/nonexistent.elf"}, not_an_image}) {
        std::string command = emulator_path();
        command += " " + image;
        command += " --trace " + trace;
        command += " >/dev/null 2>&1";
        // system() returns a wait status, not the exit code: on Linux an exit with 2 comes back as
        // 0x200, and WEXITSTATUS takes the 2 out.
        const int raw = std::system(command.c_str());
        EXPECT_EQ(WEXITSTATUS(raw), 2) << image;
        EXPECT_FALSE(fs::exists(trace)) << image;
    }
}

TEST(EmulatorCommandLine, AReplayIsRefusedInTheSimulatorsWords) {
    const test_support::scratch folder{"emu-cli-replay"};
    // Resets no replay gives, and a trace malformed for either program's one reader.
    const std::string traces[] = {
        "0 reset brown-out\n10 adc 7\n20000 end\n",
        "0 reset power-on\n10 adc 7\n20000 end\n",
        "10 adc 7\n100 press\n50 release\n20000 end\n",
        "0 adc 100\n9223372036854775807 end\n",
    };
    for (const std::string& text : traces) {
        // One argument string serves both programs, so they read the same file and their messages
        // can be compared.
        const std::string replay = "--replay " + folder.file("r.trace", text);
        const program_run simulated = run_simulator(folder, replay);
        const program_run emulated = run_emulator(folder, replay, false);
        EXPECT_EQ(simulated.status, 2) << text;
        EXPECT_EQ(emulated.status, 2) << text;
        // What stands before the first colon may differ between the programs; from the colon on
        // the texts must match exactly. A message with no colon makes substr throw, which fails
        // the test too.
        EXPECT_EQ(emulated.err.substr(emulated.err.find(':')),
                  simulated.err.substr(simulated.err.find(':')))
            << text;
    }
}

TEST(EmulatorCommandLine, WithoutAnImageTheBoardIsBlankAndAPlainRunEndsCleanly) {
    const test_support::scratch folder{"emu-blank"};
    const std::string trace = (folder.path() / "t.txt").string();
    const auto run_blank = [&trace](const std::string& arguments) {
        const std::string command = std::string{SEVRIN_EMU_PATH} + " " + arguments + " --trace " +
                                    trace + " >/dev/null 2>&1";
        return WEXITSTATUS(std::system(command.c_str()));
    };
    // The core locks up at the empty vector table and the run goes on to its end.
    EXPECT_EQ(run_blank("--until 50"), 0);
    EXPECT_TRUE(fs::exists(trace));
    // Removed so that the check at the end can tell whether either refused run wrote a trace.
    fs::remove(trace);
    // A live board or a replay needs an image to run.
    EXPECT_EQ(run_blank("--serve 0"), 2);
    EXPECT_EQ(run_blank("--replay " + folder.file("r.txt", "0 end\n")), 2);
    EXPECT_FALSE(fs::exists(trace));
}

TEST(EmulatorCommandLine, ARunWritesTheTraceTheScreenAsTextAndTheSummary) {
    const test_support::scratch folder{"emu-cli"};
    const program_run run =
        run_emulator(folder, "--counts " + folder.file("c", "2048") + " --until 600 --summary");
    // Stops here on failure, as the checks below need the output of a completed run.
    ASSERT_EQ(run.status, 0) << run.err;
    EXPECT_EQ(run.out.substr(0, run.out.find('\n')), "120 mmHg");
    EXPECT_NE(run.out.find("put cycles beyond the blanking: least "), std::string::npos);
    EXPECT_NE(run.out.find("stack peaks: main "), std::string::npos);
    EXPECT_NE(run.out.find("x real time"), std::string::npos);
    EXPECT_FALSE(events_of(run.trace, {"adc 2048"}).empty());
    // A PNG file begins with the byte 0x89, then the letters PNG, hence the offset of 1.
    EXPECT_EQ(run.screen_png.substr(1, 3), "PNG");
}

TEST(EmulatorCommandLine, ARunEndsTheGivenTimeAfterTheFatalError) {
    const test_support::scratch folder{"emu-cli"};
    // The end at 100,000 ms is far beyond the expected one near 700 ms (500 + 200), so only
    // --after-fatal can account for a run this short.
    const program_run run = run_emulator(folder, "--fail adc@500 --after-fatal 200 --until 100000");
    EXPECT_EQ(run.status, 3) << run.err;
    const auto fatal = events_of(run.trace, {"fatal"});
    const auto end = events_of(run.trace, {"end"});
    // Exactly one of each, asserted because the last check indexes both lists.
    ASSERT_EQ(fatal.size(), 1U);
    ASSERT_EQ(end.size(), 1U);
    // Trace times are in microseconds: 200 ms is 200,000, and 199,000 to 201,000 passes. Measuring
    // from the fatal event leaves out however long the image took to reach it after the fault.
    EXPECT_NEAR(static_cast<double>(end[0].us - fatal[0].us), 200'000.0, 1'000.0);
}

}  // namespace
