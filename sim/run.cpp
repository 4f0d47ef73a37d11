#include "run.hpp"

#include <chrono>
#include <iostream>
#include <memory>
#include <optional>
#include <set>

#include "board/sim/world.hpp"
#include "board_view.hpp"
#include "live_board.hpp"
#include "options.hpp"
#include "pressure.hpp"
#include "scenario/counts_file.hpp"
#include "scenario/cuff_model.hpp"
#include "scenario/measurement_summary.hpp"
#include "scenario/run_inputs.hpp"
#include "scenario/run_outputs.hpp"
#include "scenario/run_report.hpp"
#include "scenario/screen_text.hpp"
#include "scenario/timed_inputs.hpp"
#include "sevrin.hpp"

namespace simulator {

using namespace scenario;

namespace {

constexpr kernel::clock_reading ticks_of_ms(std::int64_t ms) {
    return static_cast<kernel::clock_reading>(ms) *
           static_cast<kernel::clock_reading>(kernel::ticks_per_millisecond);
}

constexpr kernel::clock_reading ticks_of_us(std::int64_t us) {
    return static_cast<kernel::clock_reading>(us) *
           static_cast<kernel::clock_reading>(kernel::ticks_per_microsecond);
}

int refuse(const std::string& reason) {
    std::cerr << "sevrin-sim: " << reason << '\n';
    return 2;
}

void print_speed(std::ostream& out, double firmware_seconds, double wall_seconds) {
    std::array<char, 120> speed{};
    std::snprintf(speed.data(), speed.size(),
                  "simulated %.1f s of firmware time in %.3f s: %.0fx real time\n",
                  firmware_seconds, wall_seconds,
                  wall_seconds > 0 ? firmware_seconds / wall_seconds : 0.0);
    out << speed.data();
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
    if (opts.serve && opts.replay_file) {
        return refuse("--serve takes no --replay");
    }
    auto loaded = load_run_inputs(opts);
    if (const auto* refused = std::get_if<refusal>(&loaded)) {
        return refuse(refused->reason);
    }
    run_inputs& inputs = std::get<run_inputs>(loaded);
    std::optional<scripted_counts>& counts = inputs.counts;
    std::vector<timed_input> timed = timed_presses(opts);
    if (opts.converter_fails_ms) {
        timed.push_back({"--converter-fails-at " + std::to_string(*opts.converter_fails_ms),
                         *opts.converter_fails_ms});
    }
    if (auto refused =
            refuse_past_the_end(timed, inputs.until_ms, !opts.serve || opts.until_given)) {
        return refuse(refused->reason);
    }
    if (opts.serve) {
        return serve_live(opts, counts);
    }

    // Every output is opened before the run; a refusal leaves no file behind.
    auto opened = run_outputs::open(
        {opts.trace_file, opts.vcd_file, opts.screen_file, opts.plot_file}, inputs.files,
        waveform_comments("sevrin-sim", counts ? nullptr : &opts.person));
    if (const auto* refused = std::get_if<refusal>(&opened)) {
        return refuse(refused->reason);
    }
    run_outputs& outputs = *std::get<std::unique_ptr<run_outputs>>(opened);

    sim::world& board = sim::world::instance();
    board.reset();
    const kernel::clock_reading until = ticks_of_ms(inputs.until_ms);
    board.set_end_time(until);
    for (const high_interval& high : inputs.pa0_high) {
        board.schedule_input(ticks_of_us(high.rises_us), stm32::device::pa0, true);
        board.schedule_input(ticks_of_us(high.falls_us), stm32::device::pa0, false);
    }
    // Without a script, the cuff model feeds the sensor from the drive lines.
    std::optional<cuff_model> cuff;
    if (!counts) {
        cuff.emplace(opts.person, opts.cuff, opts.seed);
    }
    std::optional<kernel::clock_reading> fails_at;
    if (opts.converter_fails_ms) {
        fails_at = ticks_of_ms(*opts.converter_fails_ms);
    }
    connect_sensor(board, counts, cuff, fails_at);
    if (outputs.has_waveform() && cuff) {
        board.set_probe(ticks_of_ms(scenario::pressure_sample_ms), [&](kernel::clock_reading t) {
            outputs.pressure(t, cuff->pressure_with_pulse(t));
        });
    }
    std::set<std::int32_t> text_rows;
    measurement_summary summary;
    board.set_event_sink([&](const scenario::event& e) {
        follow_drive_lines(board, cuff, e);
        if (e.kind == scenario::event_kind::put) {
            text_rows.insert(e.y);
        }
        outputs.on_event(e);
        if (!cuff && e.kind == scenario::event_kind::adc_read) {
            outputs.pressure(e.time, pressure::convert(e.value).pressure_total);
        }
        const bool was_done = summary.listing_done();
        summary.on_event(e);
        if (!was_done && summary.listing_done() && opts.after_listing_ms) {
            board.set_end_time(
                std::min(until, *summary.listing_end() + ticks_of_ms(*opts.after_listing_ms)));
        }
    });

    const auto wall_start = std::chrono::steady_clock::now();
    std::optional<sim::fatal_error_stop> fatal;
    try {
        // A replayed board's run begins with the reset its debugger gave it.
        if (inputs.start_reset) {
            board.from_power_on = false;
            board.emit({.kind = scenario::event_kind::reset, .text = *inputs.start_reset});
        }
        board.run_reset_path();
        sevrin();
    } catch (const sim::run_ended&) {
    } catch (const sim::fatal_error_stop& stop) {
        fatal = stop;
    }
    const std::chrono::duration<double> wall = std::chrono::steady_clock::now() - wall_start;
    outputs.on_event({.time = board.now(), .kind = scenario::event_kind::end});
    board.set_event_sink(nullptr);
    board.set_probe(0, nullptr);
    for (const std::string& row : screen_text(picture_of(board.display.shown()), text_rows)) {
        std::cout << row << '\n';
    }
    if (opts.summary) {
        print_summary(std::cout, summary, cuff ? &cuff->person() : nullptr);
        print_speed(std::cout, static_cast<double>(board.now()) / kernel::ticks_per_second,
                    wall.count());
    }
    std::cout.flush();

    // An output that cannot be written to its end (a full disk) ends the run with status 2.
    const std::vector<std::string> failures = outputs.finish(picture_of(board.display.shown()));
    for (const std::string& failure : failures) {
        std::cerr << "sevrin-sim: " << failure << '\n';
    }
    const int status = failures.empty() ? 0 : 2;
    if (fatal) {
        std::cerr << "sevrin-sim: fatal error at " << board.now() / kernel::ticks_per_microsecond
                  << " us: " << fatal->message << " (line " << fatal->line << ")\n";
        return 3;
    }
    return status;
}

}  // namespace simulator
