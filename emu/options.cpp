#include "options.hpp"

#include "live/live_options.hpp"
#include "live/pacer.hpp"
#include "scenario/number_text.hpp"
#include "swo_debugger.hpp"

namespace emulator {

namespace {

std::optional<live::speed> pace_named(const std::string& text) {
    if (text == "max") {
        return live::max_speed;
    }
    const auto n = scenario::parse_whole_number(text);
    if (!n || *n == 0 || *n > 50 || !live::is_speed(static_cast<live::speed>(*n))) {
        return std::nullopt;
    }
    return static_cast<live::speed>(*n);
}

}  // namespace

std::variant<options, scenario::refusal, scenario::help_request> parse_options(
    int argc, const char* const* argv) {
    options result;
    std::vector<std::string> faults;
    std::optional<std::string> pace_text;
    std::optional<std::string> converter_fails_at;
    auto parsed = scenario::parse_run_options(
        argc, argv, "sevrin-emu: the sevrin.elf image on an emulated STM32F429I-Discovery", result,
        [&result, &faults, &pace_text, &converter_fails_at](scenario::own_options& own) {
            own.optional_argument("image", result.image,
                                  "the firmware image, sevrin.elf, as if flashed before; without "
                                  "it the board is blank, its flash erased (with --gdb, --jtag, "
                                  "or a plain run)",
                                  "IMAGE.elf");
            own.texts("--fail", faults,
                      "a fault put into the board at MS ms (" + fault_names_text(false) +
                          "), or a part that never gets ready from power-up (" +
                          fault_names_text(true) + ": no MS)",
                      "KIND[@MS]", [](const std::string& text) {
                          const auto fault = parse_fault(text, scenario::max_ms);
                          const auto* reason = std::get_if<std::string>(&fault);
                          return reason != nullptr ? *reason : std::string{};
                      });
            // The simulator's converter fault, refused with the image's own way to it.
            own.text("--converter-fails-at", converter_fails_at,
                     "sevrin-sim's option; here --fail adc@MS", "MS", [](const std::string& text) {
                         return "--converter-fails-at is sevrin-sim's option; on the image, --fail "
                                "adc@" +
                                text + " stops the converter at " + text + " ms";
                     });
            own.whole_number(
                "--lsi-hz", result.lsi_hz, "the watchdog's oscillator, 17000..47000 Hz (32000)",
                [](const std::string& text) {
                    const auto hz = scenario::parse_whole_number(text);
                    return hz && *hz >= 17'000 && *hz <= 47'000
                               ? std::string{}
                               : "'" + text + "' is not a frequency in 17000..47000 Hz";
                });
            own.time("--after-fatal", result.after_fatal_ms,
                     "end the run MS ms after the fatal-error indication starts");
            own.flag("--debugger", result.debugger,
                     "a debugger turns the SWO trace on at power-up, as openocd's tpiu and itm "
                     "commands do over the ST-LINK");
            own.whole_number("--swo-baud", result.swo_baud,
                             "the SWO pin's frequency that the debugger asks for, Hz (" +
                                 std::to_string(default_swo_hz) + ")",
                             check_swo_baud);
            own.text("--swo", result.swo_file,
                     "the bytes the ST-LINK captures from the SWO pin, as openocd's -output FILE",
                     "FILE", [](const std::string&) { return std::string{}; });
            own.text("--coverage", result.coverage_file,
                     "an LCOV trace of the image's lines, functions and branches that ran, by its "
                     "DWARF line table",
                     "FILE", [](const std::string&) { return std::string{}; });
            live::add_serve_option(own, result.serve);
            own.text(
                "--jtag", result.jtag,
                "serve the chip's JTAG pins to openocd's remote_bitbang adapter on [ADDR:]PORT "
                "(127.0.0.1 without ADDR; PORT 0 takes a free one); the board runs at --pace",
                "[ADDR:]PORT", live::check_serve_address);
            own.text("--pace", pace_text,
                     "with --jtag, the board's time against the wall clock: 1 (real time, the "
                     "default), 2, 5, 10, 50 or max",
                     "SPEED", [](const std::string& text) {
                         return pace_named(text) ? std::string{}
                                                 : "'" + text + "' is not 1, 2, 5, 10, 50 or max";
                     });
            own.text("--gdb", result.gdb,
                     "wait halted at the reset vector for gdb, and serve its remote protocol on "
                     "[ADDR:]PORT (127.0.0.1 without ADDR; PORT 0 takes a free one)",
                     "[ADDR:]PORT", live::check_serve_address);
        });
    if (auto* refused = std::get_if<scenario::refusal>(&parsed)) {
        return std::move(*refused);
    }
    if (auto* help = std::get_if<scenario::help_request>(&parsed)) {
        return std::move(*help);
    }
    if (pace_text) {
        result.pace = *pace_named(*pace_text);
    }
    for (const std::string& text : faults) {
        result.faults.push_back(std::get<fault_injection>(parse_fault(text, scenario::max_ms)));
    }
    return result;
}

std::vector<scenario::timed_input> timed_inputs(const options& opts) {
    std::vector<scenario::timed_input> timed = scenario::timed_presses(opts);
    for (const fault_injection& fault : opts.faults) {
        // The start-up kinds take no time: they act from power-up.
        const bool at_start_up = fault.kind == fault_kind::hse || fault.kind == fault_kind::pll ||
                                 fault.kind == fault_kind::overdrive ||
                                 fault.kind == fault_kind::pllsai;
        if (!at_start_up) {
            timed.push_back(
                {"--fail " + std::string{name_of(fault.kind)} + "@" + std::to_string(fault.at_ms),
                 fault.at_ms});
        }
    }
    return timed;
}

}  // namespace emulator
