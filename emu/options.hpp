#pragma once
// The command line of sevrin-emu: the image, a run's options and the emulator's own.
#include <cstdint>
#include <optional>
#include <string>
#include <variant>

#include <vector>

#include "fault_injection.hpp"
#include "scenario/run_options.hpp"
#include "scenario/timed_inputs.hpp"

namespace emulator {

struct options : scenario::run_options {
    std::string image;  // empty: a blank board
    std::vector<fault_injection> faults;
    // The watchdog's LSI on this chip, within the data sheet's 17..47 kHz.
    std::uint64_t lsi_hz = 32'000;
    // End the run this long after the fatal-error indication starts.
    std::optional<std::int64_t> after_fatal_ms;
    // Run live and serve the page on [ADDR:]PORT.
    std::optional<std::string> serve;
    // Serve gdb's remote protocol on [ADDR:]PORT, halted at the reset vector until it attaches.
    std::optional<std::string> gdb;
    // Serve the chip's JTAG pins to a remote_bitbang client (openocd) on [ADDR:]PORT.
    std::optional<std::string> jtag;
    // The board's pace against the wall clock with --jtag: 1, 2, 5, 10, 50 or live::max_speed.
    int pace = 1;
    // A debugger sets the SWO trace up at power-up as openocd does, at swo_baud.
    bool debugger = false;
    std::uint64_t swo_baud = 2'000'000;
    // The bytes the probe captures from the SWO pin.
    std::optional<std::string> swo_file;
    // The LCOV trace of the image's code that ran.
    std::optional<std::string> coverage_file;
};

std::variant<options, scenario::refusal, scenario::help_request> parse_options(
    int argc, const char* const* argv);

// The presses and the faults put in at a time, for the check against the run's end.
std::vector<scenario::timed_input> timed_inputs(const options& opts);

}  // namespace emulator
