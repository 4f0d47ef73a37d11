// The firmware runs on a thread of its own, on the simulated board's virtual clock. The clock
// moves only as far as the live run allows: before each step the board's pacing holds the
// firmware until the run's slice reaches it, and the run waits for the firmware to come to the
// end of the slice. So the two threads take turns, and between slices the run may touch the
// board (schedule a press, break the converter) as if it were alone. A restart ends the
// firmware's run the way a batch run ends, by run_ended, and starts afresh from power-up.
#include "live_board.hpp"

#include <condition_variable>
#include <iostream>
#include <mutex>
#include <thread>

#include "board/sim/world.hpp"
#include "board_view.hpp"
#include "live/board_link.hpp"
#include "live/live_options.hpp"
#include "scenario/cuff_model.hpp"
#include "sevrin.hpp"

namespace simulator {

namespace {

class simulated_live_board final : public live::board_link {
  public:
    simulated_live_board(const options& opts,
                         const std::optional<scenario::scripted_counts>& counts)
        : opts_{opts}, script_{counts} {}
    ~simulated_live_board() override { end_firmware(); }
    simulated_live_board(const simulated_live_board&) = delete;
    simulated_live_board& operator=(const simulated_live_board&) = delete;

    std::string program() const override { return "sevrin-sim"; }

    void power_up(const live::board_reports& reports, const scenario::patient* person,
                  std::uint64_t seed) override;

    void run_to(kernel::clock_reading t) override {
        std::unique_lock lock{mutex_};
        allowed_ = std::max(allowed_, t);
        turn_.notify_all();
        turn_.wait(lock, [this] { return finished_ || (waiting_ && wanted_ > allowed_); });
    }
    kernel::clock_reading now() const override { return std::max(board_.now(), allowed_); }

    void drive_button(kernel::clock_reading t, bool level) override {
        board_.schedule_input(t, stm32::device::pa0, level);
    }
    std::vector<std::string> fault_kinds() const override { return {"adc"}; }
    void inject(const std::string&) override {
        // As --converter-fails-at: the conversion that starts from now on never ends.
        fails_from_ = now();
    }
    void set_patient(const scenario::patient& person, std::uint64_t seed) override {
        cuff_->set_patient(board_.last_wake_up(), person, seed);
    }

    const scenario::picture& screen() const override {
        screen_ = picture_of(board_.display.shown());
        return screen_;
    }

  private:
    // On the firmware's thread: holds the clock before t until the run allows it.
    bool hold_clock(kernel::clock_reading t);
    void end_firmware();

    const options& opts_;
    const std::optional<scenario::scripted_counts>& script_;
    sim::world& board_ = sim::world::instance();
    std::optional<scenario::scripted_counts> counts_;
    std::optional<scenario::cuff_model> cuff_;
    std::optional<kernel::clock_reading> fails_from_;
    live::board_reports reports_;
    mutable scenario::picture screen_;

    std::thread firmware_;
    std::mutex mutex_;
    std::condition_variable turn_;
    kernel::clock_reading allowed_ = 0;
    kernel::clock_reading wanted_ = 0;
    bool waiting_ = false;
    bool finished_ = false;
    bool ending_ = false;
};

bool simulated_live_board::hold_clock(kernel::clock_reading t) {
    std::unique_lock lock{mutex_};
    if (!ending_ && t <= allowed_) {
        return false;
    }
    wanted_ = t;
    waiting_ = true;
    turn_.notify_all();
    turn_.wait(lock, [this, t] { return ending_ || allowed_ >= t; });
    waiting_ = false;
    if (ending_) {
        throw sim::run_ended{};
    }
    return true;
}

void simulated_live_board::end_firmware() {
    if (!firmware_.joinable()) {
        return;
    }
    {
        std::lock_guard lock{mutex_};
        ending_ = true;
    }
    turn_.notify_all();
    firmware_.join();
    allowed_ = 0;
    wanted_ = 0;
    waiting_ = false;
    finished_ = false;
    ending_ = false;
}

void simulated_live_board::power_up(const live::board_reports& reports,
                                    const scenario::patient* person, std::uint64_t seed) {
    end_firmware();
    reports_ = reports;
    board_.reset();
    counts_ = script_;
    cuff_.reset();
    fails_from_.reset();
    if (opts_.converter_fails_ms) {
        fails_from_ = static_cast<kernel::clock_reading>(*opts_.converter_fails_ms) *
                      kernel::ticks_per_millisecond;
    }
    if (!counts_) {
        // The cuff model's pressure as a batch run samples it for its waveform.
        cuff_.emplace(*person, opts_.cuff, seed);
        board_.set_probe(scenario::pressure_sample_ms * kernel::ticks_per_millisecond,
                         [this](kernel::clock_reading t) {
                             reports_.pressure(t, cuff_->pressure_with_pulse(t));
                         });
    }
    connect_sensor(board_, counts_, cuff_, fails_from_);
    board_.set_event_sink([this](const scenario::event& e) {
        follow_drive_lines(board_, cuff_, e);
        reports_.event(e);
    });
    board_.set_pacing([this](kernel::clock_reading t) { return hold_clock(t); });
    firmware_ = std::thread([this] {
        try {
            board_.run_reset_path();
            sevrin();
        } catch (const sim::run_ended&) {
        } catch (const sim::fatal_error_stop&) {
            // The fatal event and the safe state's clears are in the trace already.
        }
        std::lock_guard lock{mutex_};
        finished_ = true;
        turn_.notify_all();
    });
    // The start-up runs until the clock first moves: the board is the run's again after it.
    std::unique_lock lock{mutex_};
    turn_.wait(lock, [this] { return finished_ || waiting_; });
}

}  // namespace

int serve_live(const options& opts, const std::optional<scenario::scripted_counts>& counts) {
    auto settings = live::live_settings_of(opts, *opts.serve, !counts);
    if (const auto* refused = std::get_if<scenario::refusal>(&settings)) {
        std::cerr << "sevrin-sim: " << refused->reason << '\n';
        return 2;
    }
    simulated_live_board board{opts, counts};
    return live::serve(board, std::get<live::live_settings>(settings));
}

}  // namespace simulator
