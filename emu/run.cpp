#include "run.hpp"

#include <chrono>
#include <iostream>
#include <memory>
#include <optional>
#include <set>
#include <utility>

#include "board/discovery_board.hpp"
#include "board/elf_image.hpp"
#include "fault_injection.hpp"
#include "figures.hpp"
#include "gdb_target.hpp"
#include "image_coverage.hpp"
#include "jtag_link.hpp"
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
#include "scenario/trace_writer.hpp"
#include "swo_debugger.hpp"

namespace emulator {

using namespace scenario;

namespace {

constexpr emu::instant instant_of_ms(std::int64_t ms) {
    return emu::milliseconds(static_cast<std::uint64_t>(ms));
}

constexpr emu::instant instant_of_us(std::int64_t us) {
    return emu::microseconds(static_cast<std::uint64_t>(us));
}

constexpr kernel::clock_reading ticks_of(emu::instant t) {
    return t / emu::units_per_kernel_tick;
}

int refuse(const std::string& reason) {
    std::cerr << "sevrin-emu: " << reason << '\n';
    return 2;
}

// The status of a run in which a model saw the image do what the chip forbids.
constexpr int complaint_status = 4;

// One line for each kind: "sevrin-emu: the image <what> (first at <us> us, <n> times)".
// The JTAG link's listening port when --jtag asks for one (none otherwise), or why it cannot be
// had: taken before any output is opened, so that a port in use is a refusal like the others.
std::variant<std::unique_ptr<jtag_link>, std::string> jtag_if_asked(const options& opts) {
    if (!opts.jtag) {
        return std::unique_ptr<jtag_link>{};
    }
    return jtag_link::listen(*opts.jtag);
}

void print_complaints(std::ostream& out, const emu::complaints& notes) {
    for (const auto& [what, seen] : notes.all()) {
        out << "sevrin-emu: the image " << what << " (first at "
            << seen.first / emu::microseconds(1) << " us";
        if (seen.count > 1) {
            out << ", " << seen.count << " times";
        }
        out << ")\n";
    }
}

// The waveform's pressure with the cuff model, as the simulator samples it.
constexpr emu::duration waveform_step = emu::milliseconds(scenario::pressure_sample_ms);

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
    const bool blank = opts.image.empty();
    if (blank && ((opts.serve && !opts.jtag) || opts.replay_file)) {
        // A blank board has no image to replay a trace of, nor to run live but for a debugger
        // to flash.
        return refuse(std::string{opts.replay_file ? "--replay" : "--serve"} +
                      " needs IMAGE.elf: without it the board is blank, for a debugger to flash");
    }
    std::string error;
    std::optional<emu::elf_image> image;
    if (!blank) {
        image = emu::elf_image::load(opts.image, error);
        if (!image) {
            return refuse(error);
        }
    }
    std::unique_ptr<image_coverage> coverage;
    if (opts.coverage_file) {
        auto prepared = image_coverage::prepare(opts.image, *image);
        if (const auto* reason = std::get_if<std::string>(&prepared)) {
            return refuse(*reason);
        }
        coverage = std::move(std::get<std::unique_ptr<image_coverage>>(prepared));
    }
    if (opts.serve && opts.replay_file) {
        return refuse("--serve takes no --replay");
    }
    auto loaded = load_run_inputs(opts);
    if (const auto* refused = std::get_if<refusal>(&loaded)) {
        return refuse(refused->reason);
    }
    run_inputs& run_in = std::get<run_inputs>(loaded);
    std::optional<scripted_counts>& counts = run_in.counts;
    // A live run, and one on the JTAG link, have no end without --until.
    const bool has_end = (!opts.serve && !opts.jtag) || opts.until_given || opts.replay_file;
    if (auto refused = refuse_past_the_end(timed_inputs(opts), run_in.until_ms, has_end)) {
        return refuse(refused->reason);
    }
    // A replayed board's run begins with the reset its debugger gave it.
    std::optional<emu::reset_cause> start_reset;
    if (run_in.start_reset) {
        for (const emu::reset_cause cause :
             {emu::reset_cause::pin, emu::reset_cause::software, emu::reset_cause::watchdog}) {
            if (*run_in.start_reset == emu::reset_name(cause)) {
                start_reset = cause;
            }
        }
        if (!start_reset) {
            return refuse(*opts.replay_file + ": its board started from a " + *run_in.start_reset +
                          " reset, which the emulated board cannot give");
        }
    }
    if (opts.serve) {
        if (opts.gdb) {
            return refuse("--serve takes no --gdb: the live board runs at its own pace");
        }
        if (opts.after_fatal_ms) {
            return refuse("--serve takes no --after-fatal: a live run goes on until --until");
        }
        if (opts.debugger || opts.swo_file) {
            return refuse("--serve takes no --debugger or --swo");
        }
        if (opts.pace != 1) {
            return refuse("--serve takes no --pace: the page sets the live board's pace");
        }
        // The debugger's port is taken before the page's.
        auto listening = jtag_if_asked(opts);
        if (const auto* refused = std::get_if<std::string>(&listening)) {
            return refuse(*refused);
        }
        std::unique_ptr<jtag_link> jtag =
            std::move(std::get<std::unique_ptr<jtag_link>>(listening));
        if (jtag) {
            std::cerr << "sevrin-emu: JTAG for openocd's remote_bitbang adapter on "
                      << jtag->address() << std::endl;
        }
        if (blank) {
            std::cerr << "sevrin-emu: a blank board: flash erased, the core locked up at the "
                         "empty vector table\n";
        }
        return serve_live(opts, image ? &*image : nullptr, counts, coverage.get(), jtag.get());
    }
    if (opts.jtag && opts.gdb) {
        return refuse("--jtag takes no --gdb: openocd serves gdb on the JTAG link");
    }
    if (opts.pace != 1 && !opts.jtag) {
        return refuse("--pace is for --jtag");
    }
    auto listening_jtag = jtag_if_asked(opts);
    if (const auto* refused = std::get_if<std::string>(&listening_jtag)) {
        return refuse(*refused);
    }
    std::unique_ptr<jtag_link> jtag =
        std::move(std::get<std::unique_ptr<jtag_link>>(listening_jtag));
    std::unique_ptr<emu::gdb::gdb_server> gdb;
    if (opts.gdb) {
        auto listening = listen_for_gdb(*opts.gdb);
        if (const auto* refused = std::get_if<std::string>(&listening)) {
            return refuse(*refused);
        }
        gdb = std::move(std::get<std::unique_ptr<emu::gdb::gdb_server>>(listening));
    }
    std::vector<std::string> inputs;
    if (!blank) {
        inputs.push_back(opts.image);
    }
    inputs.insert(inputs.end(), run_in.files.begin(), run_in.files.end());
    auto opened =
        run_outputs::open({opts.trace_file, opts.vcd_file, opts.screen_file, opts.plot_file,
                           opts.swo_file, opts.coverage_file},
                          inputs, waveform_comments("sevrin-emu", counts ? nullptr : &opts.person));
    if (const auto* refused = std::get_if<refusal>(&opened)) {
        return refuse(refused->reason);
    }
    run_outputs& outputs = *std::get<std::unique_ptr<run_outputs>>(opened);

    std::unique_ptr<emu::discovery_board> board;
    try {
        board = image ? std::make_unique<emu::discovery_board>(*image)
                      : std::make_unique<emu::discovery_board>();
    } catch (const std::exception& failure) {
        return refuse(failure.what());
    }
    board->watchdog().set_lsi_hz(opts.lsi_hz);
    inject(*board, opts.faults);
    if (coverage) {
        coverage->follow(board->core());
    }
    for (const high_interval& high : run_in.pa0_high) {
        board->schedule_button(instant_of_us(high.rises_us), true);
        board->schedule_button(instant_of_us(high.falls_us), false);
    }
    std::optional<cuff_model> cuff;
    if (counts) {
        board->set_sensor([&counts](emu::instant) { return counts->next(); });
    } else {
        cuff.emplace(opts.person, opts.cuff, opts.seed);
        board->set_sensor([&cuff, &board](emu::instant) {
            return cuff->sensor_count(ticks_of(board->last_wake_up()));
        });
    }
    emu::event_queue& events = board->core().events();
    std::function<void(emu::instant)> sample_pressure = [&](emu::instant t) {
        outputs.pressure(ticks_of(t), cuff->pressure_with_pulse(ticks_of(t)));
        events.schedule(t + waveform_step, sample_pressure);
    };
    if (outputs.has_waveform() && cuff) {
        events.schedule(waveform_step, sample_pressure);
    }

    std::set<std::int32_t> text_rows;
    measurement_summary summary;
    run_figures figures{*board};
    std::optional<scenario::event> fatal;
    board->set_event_sink([&](const scenario::event& e) {
        const bool line_event =
            e.kind == event_kind::line_set || e.kind == event_kind::line_cleared;
        if (cuff && line_event && e.point.port == stm32::device::gpio_port::gpio_d) {
            const emu::drive_line_levels lines = board->drive_lines();
            cuff->set_lines(ticks_of(board->last_wake_up()),
                            {lines.solenoid_valve, lines.motor, lines.enable_a, lines.enable_b});
        }
        if (e.kind == event_kind::put) {
            text_rows.insert(e.y);
        }
        if (e.kind == event_kind::fatal && !fatal) {
            fatal = e;
            if (opts.after_fatal_ms) {
                events.schedule(
                    emu::units_per_kernel_tick * e.time + instant_of_ms(*opts.after_fatal_ms),
                    [&board](emu::instant) { board->core().stop(); });
            }
        }
        outputs.on_event(e);
        if (!cuff && e.kind == event_kind::adc_read) {
            outputs.pressure(e.time, pressure::convert(e.value).pressure_total);
        }
        figures.on_event(e);
        const bool was_done = summary.listing_done();
        summary.on_event(e);
        if (!was_done && summary.listing_done() && opts.after_listing_ms) {
            events.schedule(emu::units_per_kernel_tick * *summary.listing_end() +
                                instant_of_ms(*opts.after_listing_ms),
                            [&board](emu::instant) { board->core().stop(); });
        }
    });

    const auto wall_start = std::chrono::steady_clock::now();
    // A model that throws ends the run where it is; what the run wrote so far is kept whole.
    std::optional<std::string> stopped;
    // An image that silicon would not run as it ran here fails, whatever else it did; so does
    // one that took a model where it could not follow.
    const auto status = [&] {
        const bool complained = !board->notes().empty() || stopped;
        return complained ? complaint_status : fatal ? 3 : 0;
    };
    const auto unless_stopped = [&stopped](const auto& step) {
        if (stopped) {
            return;
        }
        try {
            step();
        } catch (const std::exception& failure) {
            stopped = failure.what();
        }
    };
    unless_stopped([&] {
        if (start_reset) {
            board->power_up_then_reset(*start_reset);
        } else {
            board->power_up();
        }
        // A replay runs as a direct run does; a board's trace came with a debugger attached, and
        // its records' cycles are part of that timeline only with --debugger.
        if (opts.debugger) {
            set_up_swo_as_openocd(*board, opts.swo_baud);
        }
        if (opts.swo_file) {
            // The probe listens at the baud the debugger's prescaler gives.
            board->set_swo_probe(*swo_baud_for(opts.swo_baud),
                                 [&outputs](std::uint8_t b) { outputs.swo_byte(b); });
        }
        if (jtag) {
            // Without --until the board runs until Ctrl-C, as a board on the bench does.
            const emu::instant end = opts.until_given || opts.replay_file
                                         ? instant_of_ms(run_in.until_ms)
                                         : ~emu::instant{0};
            std::cerr << "sevrin-emu: JTAG for openocd's remote_bitbang adapter on "
                      << jtag->address() << std::endl;
            if (blank) {
                std::cerr << "sevrin-emu: a blank board: flash erased, the core locked up at the "
                             "empty vector table\n";
            }
            jtag->run(*board, end, opts.pace);
            return;
        }
        if (!gdb) {
            if (blank) {
                std::cerr << "sevrin-emu: a blank board: flash erased, the core locked up at the "
                             "empty vector table\n";
            }
            board->run_until(instant_of_ms(run_in.until_ms));
            return;
        }
        std::cerr << (blank ? "sevrin-emu: a blank board (flash erased, the core locked up) "
                              "waits for gdb: target remote "
                            : "sevrin-emu: halted at the reset vector for gdb: target remote ")
                  << gdb->address() << '\n';
        gdb_target target{*board, instant_of_ms(run_in.until_ms), status, stopped};
        gdb->serve(target);
    });
    // The bytes still on their way to the pin, after a model's failure too (the port's own
    // bookkeeping, which runs no model).
    board->finish_swo();
    const std::chrono::duration<double> wall = std::chrono::steady_clock::now() - wall_start;
    outputs.on_event({.time = ticks_of(board->core().now()), .kind = event_kind::end});
    unless_stopped([&] { board->refresh_screen(); });
    board->set_event_sink(nullptr);

    for (const std::string& row : screen_text(board->screen(), text_rows)) {
        std::cout << row << '\n';
    }
    if (opts.summary) {
        print_summary(std::cout, summary, cuff ? &cuff->person() : nullptr);
        figures.print(std::cout, wall.count());
        if (opts.swo_file) {
            std::cout << "SWO bytes: " << board->swo().captured << " captured, "
                      << board->swo().lost << " lost to the probe\n";
        }
        if (jtag) {
            const jtag_link::figures& link = jtag->counts();
            std::cout << "JTAG link: " << link.link.clients << " clients (" << link.link.refused
                      << " refused), " << link.link.bytes << " requests (" << link.link.unknown
                      << " unknown), " << link.tck_cycles << " TCK cycles, " << link.dap_requests
                      << " DAP requests (" << link.dap_waits << " met WAIT) in "
                      << link.wall_seconds << " s\n";
        }
    }
    std::cout.flush();
    if (coverage) {
        coverage->stop_following();
        coverage->write(outputs.coverage_file());
    }
    const std::vector<std::string> failures = outputs.finish(board->screen());
    for (const std::string& failure : failures) {
        std::cerr << "sevrin-emu: " << failure << '\n';
    }
    if (fatal) {
        // The message is the image's text, escaped as in the trace.
        std::cerr << "sevrin-emu: fatal error at " << fatal->time / kernel::ticks_per_microsecond
                  << " us: " << scenario::escaped(fatal->text) << '\n';
    }
    print_complaints(std::cerr, board->notes());
    if (stopped) {
        std::cerr << "sevrin-emu: the emulation stopped at "
                  << board->core().now() / emu::microseconds(1)
                  << " us: a model failed: " << *stopped << '\n';
    }
    return failures.empty() ? status() : 2;
}

}  // namespace emulator
