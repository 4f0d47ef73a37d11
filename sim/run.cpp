#include "run.hpp"

#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <iostream>
#include <memory>
#include <set>

#include "board/sim/world.hpp"
#include "counts_file.hpp"
#include "options.hpp"
#include "png_writer.hpp"
#include "screen_text.hpp"
#include "sevrin.hpp"
#include "trace_writer.hpp"

namespace simulator {

namespace {

constexpr kernel::clock_reading ticks_of_ms(std::int64_t ms) {
    return static_cast<kernel::clock_reading>(ms) *
           static_cast<kernel::clock_reading>(kernel::ticks_per_millisecond);
}

// A press holds PA0 high this long.
constexpr std::int64_t press_length_ms = 100;

int refuse(const std::string& reason) {
    std::cerr << "sevrin-sim: " << reason << '\n';
    return 2;
}

// Whether a file can be written at path: its folder exists and takes new files.
bool can_create(const std::string& path) {
    const std::filesystem::path folder = std::filesystem::path{path}.parent_path();
    return ::access(folder.empty() ? "." : folder.c_str(), W_OK) == 0 &&
           !std::filesystem::is_directory(path);
}

}  // namespace

int run(int argc, const char* const* argv) {
    const auto parsed = parse_options(argc, argv);
    if (const auto* help = std::get_if<help_request>(&parsed)) {
        std::cout << help->text;
        return 0;
    }
    if (const auto* refused = std::get_if<refusal>(&parsed)) {
        return refuse(refused->reason);
    }
    const options& opts = std::get<options>(parsed);

    // All input is checked before any output is opened.
    std::unique_ptr<scripted_counts> counts;
    if (opts.counts_file) {
        auto read = read_counts(*opts.counts_file);
        if (const auto* refused = std::get_if<refusal>(&read)) {
            return refuse(refused->reason);
        }
        counts = std::make_unique<scripted_counts>(
            std::move(std::get<std::vector<std::uint16_t>>(read)));
    }

    if (opts.screen_file && !can_create(*opts.screen_file)) {
        return refuse("cannot write screen file '" + *opts.screen_file + "'");
    }

    std::ofstream trace_file;
    std::ostream* trace = nullptr;
    if (opts.trace_file) {
        if (*opts.trace_file == "-") {
            trace = &std::cout;
        } else {
            trace_file.open(*opts.trace_file);
            if (!trace_file) {
                return refuse("cannot write trace file '" + *opts.trace_file + "'");
            }
            trace = &trace_file;
        }
    }

    sim::world& board = sim::world::instance();
    board.reset();
    board.set_end_time(ticks_of_ms(opts.until_ms));
    for (const std::int64_t at : opts.presses_ms) {
        board.schedule_input(ticks_of_ms(at), stm32::device::pa0, true);
        board.schedule_input(ticks_of_ms(at + press_length_ms), stm32::device::pa0, false);
    }
    // Without a script, a cuff at rest: a count that reads 0 mmHg.
    constexpr std::uint16_t cuff_at_rest = 128;
    board.set_count_source(
        [&counts](kernel::clock_reading) { return counts ? counts->next() : cuff_at_rest; });
    std::set<std::int32_t> text_rows;
    board.set_event_sink([&](const sim::event& e) {
        if (e.kind == sim::event_kind::put) {
            text_rows.insert(e.y);
        }
        if (trace != nullptr) {
            const std::string line = trace_line(e);
            if (!line.empty()) {
                *trace << line << '\n';
            }
        }
    });

    std::optional<sim::fatal_error_stop> fatal;
    try {
        sevrin();
    } catch (const sim::run_ended&) {
    } catch (const sim::fatal_error_stop& stop) {
        fatal = stop;
    }
    board.set_event_sink(nullptr);
    if (trace != nullptr) {
        trace->flush();
    }

    for (const std::string& row : screen_text(board.display.shown(), text_rows)) {
        std::cout << row << '\n';
    }
    int status = 0;
    if (opts.screen_file) {
        std::string error;
        if (!write_png(board.display.shown(), *opts.screen_file, error)) {
            std::cerr << "sevrin-sim: " << error << '\n';
            status = 2;
        }
    }
    if (fatal) {
        std::cerr << "sevrin-sim: fatal error at " << board.now() / kernel::ticks_per_microsecond
                  << " us: " << fatal->message << " (line " << fatal->line << ")\n";
        return 3;
    }
    return status;
}

}  // namespace simulator
