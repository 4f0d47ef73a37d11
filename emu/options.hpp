#pragma once
// The command line of sevrin-emu: the image, a run's options and the emulator's own.
#include <cstdint>
#include <string>
#include <variant>

#include "scenario/run_options.hpp"

namespace emulator {

struct options : scenario::run_options {
    std::string image;
};

std::variant<options, scenario::refusal, scenario::help_request> parse_options(
    int argc, const char* const* argv);

}  // namespace emulator
