#include "live/live_run.hpp"

#include <algorithm>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <csignal>
#include <deque>
#include <filesystem>
#include <future>
#include <iostream>
#include <limits>
#include <memory>
#include <mutex>

#include "live/chart_history.hpp"
#include "live/event_stream.hpp"
#include "live/http_interface.hpp"
#include "live/pacer.hpp"
#include "live/recording.hpp"
#include "live/run_state.hpp"
#include "live/screen_image.hpp"
#include "pressure.hpp"
#include "scenario/run_report.hpp"

namespace live {

namespace {

using json = nlohmann::json;
using std::chrono::milliseconds;

std::atomic<bool> stop_asked{false};
static_assert(std::atomic<bool>::is_always_lock_free);

extern "C" void ask_to_stop(int) {
    stop_asked.store(true);
}

constexpr std::int64_t us_per_ms = 1000;
// At a chosen speed the run takes a slice this often; paused or ended it only looks for
// requests and Ctrl-C.
constexpr milliseconds slice_period{10};
constexpr milliseconds idle_period{50};
// A slice ends at its target or after this much wall time, whichever is first, in steps of
// whole milliseconds of virtual time: a board slower than the pace (an image blinking in a
// fault handler runs below real time) still takes requests and Ctrl-C between its slices.
constexpr wall_time slice_budget = milliseconds(20);
constexpr std::int64_t slice_step_us = 1000;
// Each step is sized from the board's rate in the step before to take about step_wall: at
// "max" a board runs a millisecond in a few microseconds, and a run of the CPU model per
// millisecond would cost a tenth of its speed. Never more than most_step_us, so that a board
// that turns slow at once overshoots the budget by little.
constexpr wall_time step_wall = milliseconds(1);
constexpr std::int64_t most_step_us = 20 * slice_step_us;

// The whole milliseconds that the board, having run advanced_us in took, runs in step_wall.
std::int64_t next_step_us(std::int64_t advanced_us, wall_time took) {
    if (advanced_us <= 0 || took.count() <= 0) {
        return slice_step_us;
    }
    // Both factors are bounded: advanced_us by most_step_us, step_wall by a second.
    const std::int64_t at_rate = advanced_us * step_wall.count() / took.count();
    return std::clamp(at_rate / slice_step_us * slice_step_us, slice_step_us, most_step_us);
}
// The page's state at most 20 times a second, the screen at most 30 frames a second on
// average: a frame takes one of at most two credits, which come back one each 1/30 s, so that
// two changes close together (in one slice and the next) both go out.
constexpr wall_time state_period = milliseconds(50);
constexpr wall_time frame_credit_period = std::chrono::microseconds(33'333);
constexpr int frame_credits = 2;
// The screen is compared with the last one pushed after each put or reset, and this often
// whatever happened.
constexpr wall_time screen_check_period = milliseconds(250);
constexpr wall_time figures_period = std::chrono::seconds(1);
// With a debugger's link the run serves it for this long where it would wait for requests: a
// debugger's round trip waits no longer than that and a slice (a millisecond at 1x), and a
// request from the page no longer than that and a slice either.
constexpr std::chrono::microseconds debugger_wait{500};
// and a slice behind the pace catches up for no longer than this before the link is served.
constexpr wall_time debugger_slice_budget = milliseconds(2);
// A request the run has not taken by then (it never should) gets 503.
constexpr std::chrono::seconds request_wait{5};
// A reader may fall this far behind before it is dropped: seconds of the page's events.
constexpr std::size_t max_queued_bytes = std::size_t{4} << 20;

wall_time wall_now() {
    return std::chrono::duration_cast<wall_time>(
        std::chrono::steady_clock::now().time_since_epoch());
}

kernel::clock_reading ticks_of_us(std::int64_t us) {
    return static_cast<kernel::clock_reading>(us) * kernel::ticks_per_microsecond;
}

std::int64_t us_of(kernel::clock_reading t) {
    return static_cast<std::int64_t>(t / kernel::ticks_per_microsecond);
}

reply json_reply(const json& value, int status = 200) {
    return {status, "application/json", value.dump() + "\n"};
}

reply refused(int status, const std::string& reason) {
    return {status, "text/plain", reason + "\n"};
}

// A press as --press takes it; a held one has no width yet.
json press_json(std::int64_t at_ms, std::optional<std::int64_t> width_us) {
    return {{"at_ms", at_ms}, {"width_us", width_us ? json(*width_us) : json(nullptr)}};
}

json speed_json(speed s) {
    return s == max_speed ? json("max") : json(s);
}

class live_run final : public run_access {
  public:
    live_run(board_link& board, const live_settings& settings)
        : board_{board},
          until_us_{settings.until_ms ? std::optional{*settings.until_ms * us_per_ms}
                                      : std::nullopt},
          person_{settings.person},
          seed_{settings.seed},
          given_presses_{settings.presses},
          given_highs_{scenario::pa0_high_intervals(given_presses_)},
          events_{http_interface::max_event_streams, max_queued_bytes} {}

    reply apply(const command& c) override {
        return on_run_thread([this, c] { return execute(c); });
    }
    reply query(std::string_view path) override {
        return on_run_thread([this, path = std::string{path}] { return answer(path); });
    }
    std::shared_ptr<event_reader> open_events(bool page_events) override {
        if (!page_events) {
            return events_.open(false);
        }
        // On the run's thread, so that the history and the chart's next points join up: a
        // page that connects gets the run so far.
        auto opened = std::make_shared<std::shared_ptr<event_reader>>();
        on_run_thread([this, opened] {
            *opened = events_.open(true);
            if (*opened) {
                (*opened)->push(event_stream::named_event("history", history_.to_json().dump()));
            }
            return reply{};
        });
        return *opened;
    }

    void power_up();
    // Until Ctrl-C.
    void loop();
    // Requests from now on get 503; those waiting are answered so.
    void stop_taking_requests();
    event_stream& events() { return events_; }
    std::int64_t now_us() const { return us_of(board_.now()); }

  private:
    using job = std::packaged_task<reply()>;

    reply on_run_thread(std::function<reply()> work);
    void run_jobs();
    void take_slice(wall_time budget);
    // The run's end (--until), once: the trace's last line, as a batch run writes it.
    void end_if_due();
    void publish(wall_time now);
    void push_screen(wall_time now);
    // The screen as it is, as the next frame, whatever was pushed before.
    void send_screen_as_it_is();
    // The board's picture for the page, unless it is the last one queued or pushed.
    void queue_screen();
    json state_json();
    // The cuff model's patient and seed; null with --counts.
    json patient_json() const;

    reply execute(const command& c);
    reply press(const press_command& p);
    // Why a press from the page high over [from_us, to_us] cannot be taken; none if it can.
    std::optional<std::string> press_conflict(std::int64_t from_us, std::int64_t to_us) const;
    reply release();
    reply step();
    reply restart();
    reply change_patient(const patient_command& change);
    reply fail(const fail_command& f);
    reply answer(const std::string& path);

    board_link& board_;
    const std::optional<std::int64_t> until_us_;
    std::optional<scenario::patient> person_;
    std::uint64_t seed_;
    const std::vector<scenario::button_press> given_presses_;
    // When the command line's presses hold PA0 high; a press from the page may not meet them,
    // since its own fall would drop PA0 in the middle of one.
    const std::vector<scenario::high_interval> given_highs_;
    pacer pacer_{1};
    std::int64_t step_us_ = slice_step_us;  // the next step of a slice
    bool ended_ = false;

    run_state state_;
    std::unique_ptr<recording> recording_;
    board_reports reports_;
    chart_history history_;
    std::string pending_lines_;  // formatted for the event stream
    event_stream events_;
    std::uint64_t puts_ = 0;
    std::uint64_t resets_ = 0;

    // The state's presses, kept as JSON: every state event carries them, and there may be
    // thousands from the command line.
    json presses_ = json::array();
    std::optional<std::int64_t> held_from_us_;
    std::int64_t button_up_at_us_ = 0;

    // Publishing.
    wall_time last_state_{};
    int credits_ = frame_credits;
    wall_time credited_until_{};
    wall_time last_screen_check_{};
    wall_time last_figures_{};
    std::uint64_t checked_at_resets_ = 0;
    // Pictures not yet pushed, oldest first: at most three, the last replaced by a newer one.
    static constexpr std::size_t max_queued_frames = 3;
    std::deque<scenario::picture> frames_;
    // The board's screen_version() when the last frame was queued or found the same.
    std::optional<std::uint64_t> queued_version_;
    scenario::picture pushed_screen_;
    std::uint64_t frames_pushed_ = 0;
    json figures_ = nullptr;

    std::mutex jobs_mutex_;
    std::condition_variable jobs_ready_;
    std::deque<std::shared_ptr<job>> jobs_;
    bool taking_requests_ = true;
};

reply live_run::on_run_thread(std::function<reply()> work) {
    auto task = std::make_shared<job>(std::move(work));
    std::future<reply> result = task->get_future();
    {
        std::lock_guard lock{jobs_mutex_};
        if (!taking_requests_) {
            return refused(503, "the run is stopping");
        }
        jobs_.push_back(task);
    }
    jobs_ready_.notify_one();
    if (result.wait_for(request_wait) != std::future_status::ready) {
        return refused(503, "the run did not take the request in time");
    }
    return result.get();
}

void live_run::run_jobs() {
    std::deque<std::shared_ptr<job>> due;
    {
        std::lock_guard lock{jobs_mutex_};
        due.swap(jobs_);
    }
    for (const auto& task : due) {
        (*task)();
    }
}

void live_run::stop_taking_requests() {
    {
        std::lock_guard lock{jobs_mutex_};
        taking_requests_ = false;
    }
    run_jobs();
}

void live_run::power_up() {
    const scenario::patient* person = person_ ? &*person_ : nullptr;
    state_ = run_state{};
    recording_ = std::make_unique<recording>(scenario::waveform_comments(board_.program(), person));
    pending_lines_.clear();
    presses_ = json::array();
    held_from_us_.reset();
    button_up_at_us_ = 0;
    ended_ = false;
    board_reports reports;
    reports.event = [this](const scenario::event& e) {
        state_.on_event(e);
        const std::string line = recording_->on_event(e);
        if (!line.empty()) {
            event_stream::append_line(pending_lines_, line);
        }
        if (!person_ && e.kind == scenario::event_kind::adc_read) {
            // With counts, the waveform's pressure is the readings', as in the batch runs.
            recording_->pressure(e.time, pressure::convert(e.value).pressure_total);
        }
        puts_ += e.kind == scenario::event_kind::put ? 1 : 0;
        resets_ += e.kind == scenario::event_kind::reset ? 1 : 0;
        if (e.kind == scenario::event_kind::put) {
            // A put returns once its picture is on the screen: kept for the page as it was,
            // since another may come before the next frame may go.
            queue_screen();
        }
    };
    reports.pressure = [this](kernel::clock_reading t, double mmhg) {
        state_.on_pressure(t, mmhg);
        recording_->pressure(t, mmhg);
    };
    reports_ = reports;
    history_.clear();
    board_.power_up(reports, person, seed_);
    for (const scenario::high_interval& high : given_highs_) {
        board_.drive_button(ticks_of_us(high.rises_us), true);
        board_.drive_button(ticks_of_us(high.falls_us), false);
    }
    for (const scenario::button_press& p : given_presses_) {
        presses_.push_back(press_json(p.at_ms, p.width_us));
    }
    pacer_.set(pacer_.current(), wall_now(), 0);
    send_screen_as_it_is();
}

void live_run::take_slice(wall_time budget) {
    if (ended_) {
        return;
    }
    std::int64_t target = pacer_.target_us(wall_now(), now_us());
    if (until_us_) {
        target = std::min(target, *until_us_);
    }
    const wall_time stop_by = wall_now() + budget;
    wall_time now = wall_now();
    while (now_us() < target && now < stop_by && !stop_asked.load()) {
        const std::int64_t from_us = now_us();
        const std::int64_t step_end = (from_us / slice_step_us) * slice_step_us + step_us_;
        board_.run_to(ticks_of_us(std::min(target, step_end)));
        const wall_time before = now;
        now = wall_now();
        step_us_ = next_step_us(now_us() - from_us, now - before);
    }
    pacer_.reached(wall_now(), now_us());
    end_if_due();
}

void live_run::end_if_due() {
    if (!ended_ && until_us_ && now_us() >= *until_us_) {
        ended_ = true;
        reports_.event({.time = board_.now(), .kind = scenario::event_kind::end});
    }
}

void live_run::loop() {
    while (!stop_asked.load()) {
        run_jobs();
        const board_link::debugger_link link = board_.serve_debugger(debugger_wait);
        if (link == board_link::debugger_link::holding_reset) {
            // The chip's time stands with it in reset; the pace goes on from where it is.
            pacer_.set(pacer_.current(), wall_now(), now_us());
        } else {
            take_slice(link == board_link::debugger_link::none ? slice_budget
                                                               : debugger_slice_budget);
        }
        publish(wall_now());
        const speed s = pacer_.current();
        if ((s == max_speed && !ended_) || link != board_link::debugger_link::none) {
            continue;
        }
        std::unique_lock lock{jobs_mutex_};
        jobs_ready_.wait_for(lock, s == 0 || ended_ ? idle_period : slice_period,
                             [this] { return !jobs_.empty(); });
    }
}

void live_run::send_screen_as_it_is() {
    frames_.clear();
    frames_.push_back(board_.screen());
    queued_version_ = board_.screen_version();
}

void live_run::queue_screen() {
    const scenario::picture& shown = board_.screen();
    // After each call the last picture queued (or pushed) is the board's; while the board says
    // its picture is the same, there is nothing to compare (a put at "max" compared 300 KB).
    const std::optional<std::uint64_t> version = board_.screen_version();
    if (version && version == queued_version_) {
        return;
    }
    queued_version_ = version;
    const scenario::picture& last = frames_.empty() ? pushed_screen_ : frames_.back();
    if (shown == last) {
        return;
    }
    if (frames_.size() == max_queued_frames) {
        frames_.back() = shown;  // the latest picture replaces the one before it
    } else {
        frames_.push_back(shown);
    }
}

void live_run::push_screen(wall_time now) {
    if (events_.page_reader_opened()) {
        send_screen_as_it_is();  // a new page gets the screen at once
    }
    // Each put queued its own picture as it returned; a reset changes the panel with no put.
    if (resets_ != checked_at_resets_ || now - last_screen_check_ >= screen_check_period) {
        checked_at_resets_ = resets_;
        last_screen_check_ = now;
        queue_screen();
    }
    // Credits since the last look, whole periods only (the rest stays for the next look).
    const auto periods = (now - credited_until_) / frame_credit_period;
    if (periods >= frame_credits - credits_) {
        credits_ = frame_credits;
        credited_until_ = now;
    } else {
        credits_ += static_cast<int>(periods);
        credited_until_ += periods * frame_credit_period;
    }
    if (frames_.empty() || credits_ == 0) {
        return;
    }
    pushed_screen_ = std::move(frames_.front());
    frames_.pop_front();
    events_.publish_page_event("screen",
                               base64(png_of(pushed_screen_, scenario::png_effort::fastest)));
    ++frames_pushed_;
    --credits_;
}

void live_run::publish(wall_time now) {
    if (!pending_lines_.empty()) {
        events_.publish_lines(pending_lines_);
        pending_lines_.clear();
    }
    push_screen(now);
    if (now - last_state_ >= state_period) {
        last_state_ = now;
        events_.publish_page_event("state", state_json().dump());
        if (json points = state_.take_chart_points(); !points.is_null()) {
            history_.add(points);
            events_.publish_page_event("chart", points.dump());
        }
    }
}

json live_run::state_json() {
    const wall_time now = wall_now();
    if (now - last_figures_ >= figures_period) {
        last_figures_ = now;
        figures_ = board_.figures();
    }
    json state = state_.to_json();
    state["program"] = board_.program();
    state["time_us"] = now_us();
    state["until_ms"] = until_us_ ? json(*until_us_ / us_per_ms) : json(nullptr);
    state["ended"] = ended_;
    // Ended, no time passes: the pace reached is none, not the last slices'.
    state["pace"] = {{"speed", speed_json(pacer_.current())},
                     {"actual", ended_ ? 0.0 : pacer_.actual()}};
    state["patient"] = patient_json();
    state["presses"] = presses_;
    state["fault_kinds"] = board_.fault_kinds();
    state["figures"] = figures_;
    state["debugger"] = board_.debugger();
    state["event_streams"] = events_.open_readers();
    state["frames_pushed"] = frames_pushed_;
    state["screen_updates"] = puts_;
    state["screen_changes"] = state_.screen_changes();
    state["recording_full"] = recording_->full();
    return state;
}

json live_run::patient_json() const {
    if (!person_) {
        return nullptr;
    }
    json patient = {{"seed", seed_}};
    for (const scenario::patient_value& value : scenario::patient_values) {
        patient[value.name] = *person_.*value.member;
    }
    return patient;
}

reply live_run::execute(const command& c) {
    return std::visit(
        [this](const auto& what) -> reply {
            using kind = std::decay_t<decltype(what)>;
            if constexpr (std::is_same_v<kind, press_command>) {
                return press(what);
            } else if constexpr (std::is_same_v<kind, release_command>) {
                return release();
            } else if constexpr (std::is_same_v<kind, pace_command>) {
                pacer_.set(what.to, wall_now(), now_us());
                return json_reply({{"speed", speed_json(what.to)}});
            } else if constexpr (std::is_same_v<kind, step_command>) {
                return step();
            } else if constexpr (std::is_same_v<kind, restart_command>) {
                return restart();
            } else if constexpr (std::is_same_v<kind, patient_command>) {
                return change_patient(what);
            } else {
                return fail(what);
            }
        },
        c);
}

reply live_run::press(const press_command& p) {
    if (ended_) {
        return refused(409, "the run has ended (--until); restart it to press again");
    }
    // The next whole millisecond: a batch run's --press MS:WIDTH_US gives the same.
    const std::int64_t at = (now_us() / us_per_ms + 1) * us_per_ms;
    const std::int64_t up = p.hold ? std::numeric_limits<std::int64_t>::max() : at + p.width_us;
    if (const auto conflict = press_conflict(at, up)) {
        return refused(409, *conflict);
    }
    board_.drive_button(ticks_of_us(at), true);
    button_up_at_us_ = up;
    std::optional<std::int64_t> width_us;
    if (p.hold) {
        held_from_us_ = at;
    } else {
        board_.drive_button(ticks_of_us(up), false);
        width_us = p.width_us;
    }
    presses_.push_back(press_json(at / us_per_ms, width_us));
    return json_reply(presses_.back());
}

std::optional<std::string> live_run::press_conflict(std::int64_t from_us,
                                                    std::int64_t to_us) const {
    if (held_from_us_ || from_us < button_up_at_us_) {
        return "the button is down already";
    }
    // The first of the command line's intervals that has not fallen before from_us. The ends
    // count as meeting: two drives of PA0 at one instant would leave it to their order.
    const auto next = std::ranges::lower_bound(given_highs_, from_us, std::less{},
                                               &scenario::high_interval::falls_us);
    if (next == given_highs_.end() || next->rises_us > to_us) {
        return std::nullopt;
    }
    if (next->rises_us <= from_us) {
        return "the button is down already (--press at " +
               std::to_string(next->rises_us / us_per_ms) + " ms)";
    }
    return "the press would run into the --press at " + std::to_string(next->rises_us / us_per_ms) +
           " ms";
}

reply live_run::release() {
    if (!held_from_us_) {
        return refused(409, "no press is held");
    }
    // At least a millisecond after it began, as short as a press can be on the command line.
    const std::int64_t up =
        std::max((now_us() / us_per_ms + 1) * us_per_ms, *held_from_us_ + us_per_ms);
    board_.drive_button(ticks_of_us(up), false);
    presses_.back() = press_json(*held_from_us_ / us_per_ms, up - *held_from_us_);
    held_from_us_.reset();
    button_up_at_us_ = up;
    return json_reply(presses_.back());
}

reply live_run::step() {
    if (ended_) {
        return refused(409, "the run has ended (--until)");
    }
    pacer_.set(0, wall_now(), now_us());
    board_.run_to(ticks_of_us((now_us() / us_per_ms + 1) * us_per_ms));
    end_if_due();
    return json_reply({{"time_us", now_us()}});
}

reply live_run::restart() {
    power_up();
    events_.publish_page_event("restart", "{}");
    return json_reply({{"time_us", now_us()}});
}

reply live_run::change_patient(const patient_command& change) {
    if (!person_) {
        return refused(409, "no cuff model: the sensor reads --counts");
    }
    if (!state_.idle()) {
        return refused(409, "the patient changes only while idle (now: " + state_.phase() + ")");
    }
    scenario::patient next = *person_;
    for (std::size_t k = 0; k < scenario::patient_values.size(); ++k) {
        if (change.values[k]) {
            next.*scenario::patient_values[k].member = *change.values[k];
        }
    }
    if (const auto reason = scenario::patient_refusal(next, &scenario::patient_value::name)) {
        return refused(400, *reason);
    }
    person_ = next;
    seed_ = change.seed.value_or(seed_);
    board_.set_patient(*person_, seed_);
    return json_reply(patient_json());
}

reply live_run::fail(const fail_command& f) {
    const std::vector<std::string> kinds = board_.fault_kinds();
    if (std::find(kinds.begin(), kinds.end(), f.kind) == kinds.end()) {
        std::string known;
        for (const std::string& k : kinds) {
            known += (known.empty() ? "" : ", ") + k;
        }
        return refused(
            400, board_.program() + " has no fault kind '" + f.kind + "' (it has: " + known + ")");
    }
    if (ended_) {
        return refused(409, "the run has ended (--until)");
    }
    board_.inject(f.kind);
    return json_reply({{"kind", f.kind}, {"time_us", now_us()}});
}

reply live_run::answer(const std::string& path) {
    if (path == "/api/state") {
        return json_reply(state_json());
    }
    if (path == "/api/screen.png") {
        return {200, "image/png", png_of(board_.screen())};
    }
    if (path == "/api/trace.txt") {
        return {200, "text/plain", recording_->trace()};
    }
    return {200, "text/plain", recording_->waveform()};
}

// The page's files, put beside the program by the build.
std::filesystem::path page_folder() {
    std::error_code error;
    const std::filesystem::path program = std::filesystem::read_symlink("/proc/self/exe", error);
    return error ? std::filesystem::path{} : program.parent_path() / "page";
}

}  // namespace

int serve(board_link& board, const live_settings& settings) {
    const std::string name = board.program();
    const std::filesystem::path page = page_folder();
    if (page.empty() || !std::filesystem::is_regular_file(page / "index.html")) {
        std::cerr << name << ": cannot serve: no page/index.html beside the program\n";
        return 2;
    }
    live_run run{board, settings};
    http_interface http{run, settings.address, page};
    if (const auto reason = http.bind()) {
        std::cerr << name << ": " << *reason << '\n';
        return 2;
    }
    stop_asked.store(false);
    struct sigaction stop {};
    stop.sa_handler = ask_to_stop;
    sigemptyset(&stop.sa_mask);
    struct sigaction old_int {};
    struct sigaction old_term {};
    ::sigaction(SIGINT, &stop, &old_int);
    ::sigaction(SIGTERM, &stop, &old_term);
    // A reader that went away is found by a failed write, not by a signal.
    std::signal(SIGPIPE, SIG_IGN);

    run.power_up();
    http.start();
    std::cout << name << ": the live board is at http://" << settings.address.host << ':'
              << http.port() << "/ (Ctrl-C ends it)" << std::endl;
    run.loop();
    run.stop_taking_requests();
    run.events().close_all();
    http.stop();
    ::sigaction(SIGINT, &old_int, nullptr);
    ::sigaction(SIGTERM, &old_term, nullptr);
    std::cout << name << ": stopped at " << run.now_us() << " us of firmware time" << std::endl;
    return 0;
}

}  // namespace live
