#pragma once
// The two programs as a person runs them: sevrin-sim, and sevrin-emu on the real image, each
// with a trace and a screen written to a scratch folder.
#include <cstdint>
#include <cstdio>
#include <memory>
#include <string>
#include <vector>

#include "board/discovery_board.hpp"
#include "board/elf_image.hpp"
#include "image_coverage.hpp"

#include "scenario/trace_reader.hpp"
#include "support/command_run.hpp"
#include "support/pressure_counts.hpp"

namespace emulated_board {

// One line of a trace: the time in microseconds and the rest ("set motor", "adc 2048", ...).
using traced_event = scenario::trace_entry;

struct program_run {
    int status = -1;
    std::vector<traced_event> trace;
    std::string screen_png;  // the bytes of the PNG
    std::string out;
    std::string err;
    // What sevrin-emu's models saw the image do that the chip forbids: its "the image ..." lines.
    std::vector<std::string> complaints;
};

// The image under test, from SEVRIN_IMAGE; empty if unset.
std::string image_path();
// The sevrin-emu under test: SEVRIN_EMU if set (same_outputs.py's twin runs), else the build's.
std::string emulator_path();

// With SEVRIN_COVERAGE_DIR set (scripts/test-all measures the image's coverage), a fresh file
// there for a run of the image under test: named by tier, process and count. Empty without.
std::string coverage_file_for(const std::string& tier);

// The coverage of a board run in the test's own process, written to a file of
// coverage_file_for(tier) as it goes out of scope (before the board: make it after). Nothing
// without SEVRIN_COVERAGE_DIR.
class board_coverage {
  public:
    board_coverage(const std::string& tier, const emu::elf_image& image,
                   emu::discovery_board& board);
    board_coverage(const board_coverage&) = delete;
    board_coverage& operator=(const board_coverage&) = delete;
    ~board_coverage();

  private:
    std::string path_;
    std::unique_ptr<emulator::image_coverage> coverage_;
};

// Runs the program with arguments (the trace and screen options are added, unless not). A run
// of sevrin-emu writes its coverage as coverage_file_for("emulated_board") says, unless the
// arguments name a coverage file of their own.
program_run run_simulator(const test_support::scratch& folder, const std::string& arguments);
program_run run_emulator(const test_support::scratch& folder, const std::string& arguments,
                         bool with_outputs = true);

// A press at at_ms, with the cuff at 0 mmHg until then and the readings from the measurement's
// first on: the idle conversions before it are counted on the simulator, so that the k-th
// reading of the measurement is the k-th given. A counts file's text.
std::string measurement_counts(const test_support::scratch& folder, std::int64_t at_ms,
                               const std::vector<std::uint32_t>& readings_mmhg);

// The events of a trace that start with one of the prefixes.
std::vector<traced_event> events_of(const std::vector<traced_event>& trace,
                                    const std::vector<std::string>& prefixes);

}  // namespace emulated_board
