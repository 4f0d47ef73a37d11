#include "options.hpp"

#include <CLI/CLI.hpp>

namespace emulator {

std::variant<options, scenario::refusal, scenario::help_request> parse_options(
    int argc, const char* const* argv) {
    options result;
    auto parsed = scenario::parse_run_options(
        argc, argv, "sevrin-emu: the sevrin.elf image on an emulated STM32F429I-Discovery", result,
        [&result](CLI::App& app) {
            app.add_option("image", result.image, "the firmware image, sevrin.elf")
                ->required()
                ->type_name("IMAGE.elf");
        });
    if (auto* refused = std::get_if<scenario::refusal>(&parsed)) {
        return std::move(*refused);
    }
    if (auto* help = std::get_if<scenario::help_request>(&parsed)) {
        return std::move(*help);
    }
    return result;
}

}  // namespace emulator
