/*
 * Runs the simulator or the emulator as a command in a scratch folder and gathers what it leaves
 * into one program_run: status, output, screen, trace and complaints. Both public runners end in
 * the same local helper; the emulator's puts the image path ahead of the arguments and may append
 * a coverage option. Paths come from the environment or the build, and coverage is gathered when
 * its folder is set, for child runs by that option and for boards inside the test process by an
 * object that writes as it is destroyed. The remaining functions work on traces: one runs the
 * simulator to line up a counts file with a press, the other filters events.
 */
#include "program_runs.hpp"

#include <gtest/gtest.h>

#include <unistd.h>

#include <atomic>
#include <cstdlib>
#include <filesystem>
#include <sstream>
#include <string_view>
#include <variant>

#include "support/pressure_counts.hpp"

namespace emulated_board {

namespace fs = std::filesystem;

namespace {

// What follows this prefix on a line of the error output is kept as the complaint, so tests can
// compare complaints without the program's name.
constexpr std::string_view complaint_prefix = "sevrin-emu: the image ";

// The trace a run wrote, if it wrote one; a trace that cannot be read is said on err.
std::vector<traced_event> read_trace(const fs::path& path, std::string& err) {
    // A run without the trace option, or one that ended before writing, leaves no file: that is an
    // empty trace and adds nothing to err.
    if (!fs::exists(path)) {
        return {};
    }
    auto read = scenario::read_trace(path.string());
    if (const auto* refused = std::get_if<scenario::refusal>(&read)) {
        err += refused->reason + "\n";
        return {};
    }
    return std::get<std::vector<traced_event>>(std::move(read));
}

program_run run(const test_support::scratch& folder, const std::string& program,
                const std::string& arguments, bool with_outputs = true) {
    const std::string trace = folder.fresh("trace");
    const std::string screen = folder.fresh("screen", ".png");
    const std::string outputs = with_outputs ? " --trace " + trace + " --screen " + screen : "";
    test_support::command_outcome ran = folder.run(program, arguments + outputs);
    program_run result;
    result.status = ran.status;
    result.screen_png = test_support::scratch::slurp(screen);
    result.out = std::move(ran.out);
    result.err = std::move(ran.err);
    // Must follow the move into result.err, which would overwrite a refusal that read_trace
    // appends there.
    result.trace = read_trace(trace, result.err);
    std::istringstream lines{result.err};
    for (std::string line; std::getline(lines, line);) {
        if (line.starts_with(complaint_prefix)) {
            result.complaints.push_back(line.substr(complaint_prefix.size()));
        }
    }
    return result;
}

}  // namespace

std::string image_path() {
    const char* image = std::getenv("SEVRIN_IMAGE");
    return image != nullptr ? image : "";
}

std::string emulator_path() {
    const char* program = std::getenv("SEVRIN_EMU");
    return program != nullptr ? program : SEVRIN_EMU_PATH;
}

program_run run_simulator(const test_support::scratch& folder, const std::string& arguments) {
    return run(folder, SEVRIN_SIM_PATH, arguments);
}

std::string coverage_file_for(const std::string& tier) {
    // One counter serves all tiers of the process and the process id keeps parallel test processes
    // apart, so the first file of process 4242 is emulated_board-4242-0.info.
    static std::atomic<int> runs{0};
    const char* folder = std::getenv("SEVRIN_COVERAGE_DIR");
    if (folder == nullptr || *folder == '\0') {
        return {};
    }
    return (fs::path{folder} /
            (tier + "-" + std::to_string(::getpid()) + "-" + std::to_string(runs++) + ".info"))
        .string();
}

board_coverage::board_coverage(const std::string& tier, const emu::elf_image& image,
                               emu::discovery_board& board)
    : path_{coverage_file_for(tier)} {
    // Without a path coverage_ stays null, which is what the destructor tests before it writes.
    if (path_.empty()) {
        return;
    }
    auto prepared = emulator::image_coverage::prepare(image_path(), image);
    if (auto* ready = std::get_if<std::unique_ptr<emulator::image_coverage>>(&prepared)) {
        coverage_ = std::move(*ready);
        coverage_->follow(board.core());
    } else {
        // A constructor cannot use gtest's ASSERT macros, which return a value-less return from a
        // test body; this marks the test failed, lets it go on and leaves coverage_ null.
        ADD_FAILURE() << std::get<std::string>(prepared);
    }
}

board_coverage::~board_coverage() {
    if (!coverage_) {
        return;
    }
    coverage_->stop_following();
    if (std::FILE* file = std::fopen(path_.c_str(), "w")) {
        coverage_->write(file);
        std::fclose(file);
    }
}

program_run run_emulator(const test_support::scratch& folder, const std::string& arguments,
                         bool with_outputs) {
    std::string coverage;
    if (arguments.find("--coverage") == std::string::npos) {
        const std::string file = coverage_file_for("emulated_board");
        coverage = file.empty() ? "" : " --coverage " + file;
    }
    return run(folder, emulator_path(), image_path() + " " + arguments + coverage, with_outputs);
}

std::string measurement_counts(const test_support::scratch& folder, std::int64_t at_ms,
                               const std::vector<std::uint32_t>& readings_mmhg) {
    // The simulator runs 400 ms past the press to reach the query that takes it: a press at 1030
    // ms ends the run at 1430 ms.
    const program_run idle = run_simulator(folder, "--counts " + folder.file("idle", "121") +
                                                       " --press " + std::to_string(at_ms) +
                                                       " --until " + std::to_string(at_ms + 400));
    std::size_t conversions = 0;
    for (const traced_event& e : idle.trace) {
        if (e.what == "query true") {
            break;
        }
        conversions += e.what.starts_with("adc ") ? 1U : 0U;
        // A query this close to the press could take it on one board and not the other.
        EXPECT_FALSE(e.what.starts_with("query ") && std::abs(e.us - at_ms * 1000) < 5000)
            << "pick a press further from the query at " << e.us << " us";
    }
    std::string counts;
    // One idle count for each conversion before the press is taken: two conversions and one
    // reading give "121 121 " and then the reading's count.
    for (std::size_t k = 0; k < conversions; ++k) {
        counts += "121 ";
    }
    for (const std::uint32_t mmhg : readings_mmhg) {
        counts += std::to_string(test_support::count_for_mmhg(mmhg)) + " ";
    }
    return counts;
}

std::vector<traced_event> events_of(const std::vector<traced_event>& trace,
                                    const std::vector<std::string>& prefixes) {
    std::vector<traced_event> out;
    for (const traced_event& e : trace) {
        for (const std::string& prefix : prefixes) {
            if (e.what.starts_with(prefix)) {
                out.push_back(e);
                // An event that matches two prefixes, such as "adc" and "adc 2", is kept once, and
                // the trace's order is preserved.
                break;
            }
        }
    }
    return out;
}

}  // namespace emulated_board
