#include "live_board.hpp"

#include <iostream>
#include <memory>

#include "board/discovery_board.hpp"
#include "fault_injection.hpp"
#include "figures.hpp"
#include "live/board_link.hpp"
#include "live/live_options.hpp"
#include "scenario/cuff_model.hpp"
#include "scenario/output_files.hpp"

namespace emulator {

namespace {

constexpr emu::instant instant_of(kernel::clock_reading t) {
    return t * emu::units_per_kernel_tick;
}

// The cuff model's pressure, sampled as a batch run samples it for its waveform: the same
// calls of the model at the same instants keep a live run and a batch run alike.
constexpr emu::duration pressure_step = emu::milliseconds(scenario::pressure_sample_ms);

class emulated_live_board final : public live::board_link {
  public:
    // image null: a blank board, for the debugger to flash.
    emulated_live_board(const options& opts, const emu::elf_image* image,
                        const std::optional<scenario::scripted_counts>& counts,
                        image_coverage* coverage, jtag_link* jtag)
        : opts_{opts}, image_{image}, script_{counts}, coverage_{coverage}, jtag_{jtag} {}
    emulated_live_board(const emulated_live_board&) = delete;
    emulated_live_board& operator=(const emulated_live_board&) = delete;
    ~emulated_live_board() override {
        if (coverage_ != nullptr) {
            coverage_->stop_following();
        }
    }

    std::string program() const override { return "sevrin-emu"; }

    void power_up(const live::board_reports& reports, const scenario::patient* person,
                  std::uint64_t seed) override {
        figures_.reset();
        if (coverage_ != nullptr) {
            coverage_->stop_following();  // the counts of the board before stay
        }
        board_ = image_ != nullptr ? std::make_unique<emu::discovery_board>(*image_)
                                   : std::make_unique<emu::discovery_board>();
        if (coverage_ != nullptr) {
            coverage_->follow(board_->core());
        }
        figures_ = std::make_unique<run_figures>(*board_);
        reports_ = reports;
        board_->watchdog().set_lsi_hz(opts_.lsi_hz);
        emulator::inject(*board_, opts_.faults);
        counts_ = script_;
        cuff_.reset();
        if (counts_) {
            board_->set_sensor([this](emu::instant) { return counts_->next(); });
        } else {
            cuff_.emplace(*person, opts_.cuff, seed);
            board_->set_sensor([this](emu::instant) {
                return cuff_->sensor_count(ticks_of(board_->last_wake_up()));
            });
            sample_pressure_ = [this](emu::instant t) {
                reports_.pressure(ticks_of(t), cuff_->pressure_with_pulse(ticks_of(t)));
                board_->core().events().schedule(t + pressure_step, sample_pressure_);
            };
            board_->core().events().schedule(pressure_step, sample_pressure_);
        }
        board_->set_event_sink([this](const scenario::event& e) {
            const bool line_event = e.kind == scenario::event_kind::line_set ||
                                    e.kind == scenario::event_kind::line_cleared;
            if (cuff_ && line_event && e.point.port == stm32::device::gpio_port::gpio_d) {
                const emu::drive_line_levels lines = board_->drive_lines();
                cuff_->set_lines(
                    ticks_of(board_->last_wake_up()),
                    {lines.solenoid_valve, lines.motor, lines.enable_a, lines.enable_b});
            }
            figures_->on_event(e);
            reports_.event(e);
        });
        failed_ = false;
        board_->power_up();
        if (jtag_ != nullptr) {
            jtag_->attach(*board_);
        }
    }

    // A model that throws stops the board where it is, as in a batch run; the page keeps its
    // last state and a restart starts afresh.
    void run_to(kernel::clock_reading t) override {
        if (failed_) {
            return;
        }
        try {
            board_->run_until(instant_of(t));
        } catch (const std::exception& failure) {
            stop_on(failure);
        }
    }

    // The link stays served after a model failed, so that the debugger is answered still.
    debugger_link serve_debugger(std::chrono::microseconds wait) override {
        if (jtag_ == nullptr) {
            return debugger_link::none;
        }
        bool held = false;
        try {
            held = jtag_->serve(wait);
            if (!held && !failed_ && board_->core().debug().stepping()) {
                // A debugger's step is done at once, as on the chip, so that its poll for the
                // halt that ends it finds it done rather than waiting for the next slice.
                board_->run_until(board_->core().now() + emu::microseconds(1));
            }
        } catch (const std::exception& failure) {
            if (!failed_) {
                stop_on(failure);
            }
        }
        return held ? debugger_link::holding_reset : debugger_link::served;
    }
    nlohmann::json debugger() const override {
        if (jtag_ == nullptr) {
            return nullptr;
        }
        const emu::machine& core = board_->core();
        const char* shown = jtag_->holding_reset()                       ? "held in reset"
                            : core.debug().halted()                      ? "halted"
                            : core.state() == emu::core_state::locked_up ? "locked up"
                                                                         : "running";
        return {{"attached", jtag_->attached()}, {"core", shown}};
    }
    kernel::clock_reading now() const override { return ticks_of(board_->core().now()); }

    void drive_button(kernel::clock_reading t, bool level) override {
        board_->schedule_button(instant_of(t), level);
    }
    std::vector<std::string> fault_kinds() const override { return fault_names(); }
    void inject(const std::string& kind) override { put_in(*board_, *fault_named(kind)); }
    void set_patient(const scenario::patient& person, std::uint64_t seed) override {
        cuff_->set_patient(ticks_of(board_->last_wake_up()), person, seed);
    }

    const scenario::picture& screen() const override { return board_->screen(); }
    std::optional<std::uint64_t> screen_version() const override {
        return board_->screen_version();
    }

    nlohmann::json figures() override {
        const figure_values v = figures_->values();
        nlohmann::json puts = nullptr;
        if (v.put_least) {
            puts = {{"least", *v.put_least},
                    {"median", *v.put_median},
                    {"most", *v.put_most},
                    {"over", v.puts_after_first},
                    {"first", v.first_put}};
        }
        return {{"put_cycles", puts},
                {"awake_percent",
                 {{"idle", v.awake_idle_percent}, {"measurement", v.awake_measurement_percent}}},
                {"stack_peaks",
                 {{"main", v.main_stack_peak},
                  {"main_size", v.main_stack_size},
                  {"interrupts", v.interrupt_stack_peak},
                  {"interrupts_size", v.interrupt_stack_size}}}};
    }

  private:
    static kernel::clock_reading ticks_of(emu::instant t) { return t / emu::units_per_kernel_tick; }

    void stop_on(const std::exception& failure) {
        failed_ = true;
        std::cerr << "sevrin-emu: the emulation stopped at "
                  << now() / kernel::ticks_per_microsecond
                  << " us: a model failed: " << failure.what() << '\n';
    }

    const options& opts_;
    const emu::elf_image* image_;
    const std::optional<scenario::scripted_counts>& script_;
    image_coverage* coverage_;
    jtag_link* jtag_;
    std::optional<scenario::scripted_counts> counts_;
    std::optional<scenario::cuff_model> cuff_;
    std::unique_ptr<emu::discovery_board> board_;
    bool failed_ = false;  // a model threw: the board stays where it stopped
    std::unique_ptr<run_figures> figures_;
    live::board_reports reports_;
    std::function<void(emu::instant)> sample_pressure_;
};

}  // namespace

int serve_live(const options& opts, const emu::elf_image* image,
               const std::optional<scenario::scripted_counts>& counts, image_coverage* coverage,
               jtag_link* jtag) {
    auto settings = live::live_settings_of(opts, *opts.serve, !counts);
    if (const auto* refused = std::get_if<scenario::refusal>(&settings)) {
        std::cerr << "sevrin-emu: " << refused->reason << '\n';
        return 2;
    }
    try {
        // The board is made once here so that an image it cannot take is refused before the
        // server starts.
        if (image != nullptr) {
            emu::discovery_board check{*image};
        }
    } catch (const std::exception& failure) {
        std::cerr << "sevrin-emu: " << failure.what() << '\n';
        return 2;
    }
    std::vector<scenario::output_file> coverage_file;
    if (coverage != nullptr) {
        auto opened = scenario::open_outputs({{*opts.coverage_file, "coverage"}}, {opts.image});
        if (const auto* refused = std::get_if<scenario::refusal>(&opened)) {
            std::cerr << "sevrin-emu: " << refused->reason << '\n';
            return 2;
        }
        coverage_file = std::move(std::get<std::vector<scenario::output_file>>(opened));
    }
    int status = 0;
    {
        emulated_live_board board{opts, image, counts, coverage, jtag};
        status = live::serve(board, std::get<live::live_settings>(settings));
    }
    if (coverage != nullptr && status == 2) {
        coverage_file.front().discard();  // refused before it served (a port in use): no run
        return status;
    }
    if (coverage != nullptr) {
        coverage->write(coverage_file.front().stream());
        std::string error;
        if (!coverage_file.front().close(error)) {
            std::cerr << "sevrin-emu: " << error << '\n';
            return 2;
        }
    }
    return status;
}

}  // namespace emulator
