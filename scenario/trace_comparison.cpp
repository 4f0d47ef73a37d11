#include "scenario/trace_comparison.hpp"

#include <algorithm>
#include <array>
#include <utility>

#include "scenario/number_text.hpp"

namespace scenario {

namespace {

// The simulator charges the image's work as the emulated board measures it (src/board/sim/
// image_work.hpp): in the scenarios of the fourth tier every event lies within 13 cycles (0.07 us)
// of the image's, and two times cut to whole microseconds then differ by 1 at most.
constexpr std::int64_t charged_work_us = 1;

// How far apart in time corresponding events may lie, one rule for each kind of event, in the
// order of time_kind.
struct time_rule {
    const char* name;
    const char* events;  // what it applies to
    std::int64_t tolerance_us;
    const char* reason;
};
enum time_kind : std::size_t {
    start_offset,
    line_time,
    conversion_time,
    put_time,
    query_time,
    fatal_time,
    press_time,
    event_time,
};
constexpr std::array<time_rule, 8> time_rule_table{{
    {"start offset", "the first event", charged_work_us,
     "the reset path (the crystal's 2 ms, the PLL's lock, the code at 16 MHz) is charged as the "
     "emulated board takes it"},
    {"line time", "a drive line's or an LED's set or clear", charged_work_us,
     "a kernel tick or a blanking, then the image's work as charged"},
    {"conversion time", "adc", charged_work_us,
     "a wake-up, the conversion's 156 cycles at 22.5 MHz and the poll, as charged"},
    {"put time", "put", charged_work_us,
     "the same blanking (the frames start where the image's set-up starts them), then the copy"},
    {"query time", "query", charged_work_us, "the put before it, then the query, as charged"},
    {"fatal time", "fatal", charged_work_us, "the event before it, then the check, as charged"},
    {"press time", "press, release", 0,
     "an input, put at the scenario's microsecond by both programs"},
    {"event time", "any other event", charged_work_us, "as the events before it"},
}};

// The period each step of the firmware asks of its kernel delay, in the order of period_step.
struct period_rule {
    const char* name;
    const char* step;  // the step whose delay it is, as the trace shows it
    std::int64_t period_us;
};
enum period_step : std::size_t {
    converter_settling,
    memory_write_wait,
    sleep_out_wait,
    idle_rest,
    inflation,
    settling_pause,
    recording,
    search,
};
constexpr std::array<period_rule, 8> period_rule_table{{
    {"converter settling", "the converter's switch-on, before the first reading", 3},
    {"panel set-up wait", "the panel's memory write", 200'000},
    {"panel set-up wait", "the panel's sleep out", 120'000},
    {"idle pass period", "the rest at the end of an idle pass", 100'000},
    {"inflation period", "each inflation reading", 75'000},
    {"settling pause", "the release pattern", 100'000},
    {"recording period", "each recorded sample", 190'000},
    {"search step", "each step of the Korotkoff search", 1'000},
}};
constexpr std::int64_t kernel_tick_us = 1'000;
// The cycles between the clock reading and the call of delay_until: under a microsecond.
constexpr std::int64_t call_after_reading_us = 1;

std::string_view first_word(std::string_view what) {
    return what.substr(0, what.find(' '));
}

bool is_mark(std::string_view what) {
    const std::string_view word = first_word(what);
    return word == "delay" || word == "resume" || word == "end";
}

bool is_line_change(std::string_view what) {
    const std::string_view word = first_word(what);
    return word == "set" || word == "clear";
}

bool is_drive_line_change(std::string_view what) {
    return is_line_change(what) && !what.ends_with("_led");
}

const time_rule& time_rule_of(std::string_view what) {
    constexpr std::pair<std::string_view, time_kind> kinds[] = {
        {"set", line_time},    {"clear", line_time},    {"adc", conversion_time},
        {"put", put_time},     {"query", query_time},   {"fatal", fatal_time},
        {"press", press_time}, {"release", press_time},
    };
    const std::string_view word = first_word(what);
    for (const auto& [name, kind] : kinds) {
        if (word == name) {
            return time_rule_table[kind];
        }
    }
    return time_rule_table[event_time];
}

// Partners may lie this far apart, one of them past the end of the shorter run.
constexpr std::int64_t end_margin_us =
    std::ranges::max_element(time_rule_table, {}, [](const time_rule& r) {
        return r.tolerance_us;
    })->tolerance_us;

// "put X Y ..." up to the text.
std::string_view put_place(std::string_view what) {
    return what.substr(0, what.find('"'));
}

// The rule for two events of one kind with other values, or none if they are not that.
std::optional<std::string> value_rule(std::string_view a, std::string_view b) {
    const std::string_view word = first_word(a);
    if (word != first_word(b)) {
        return std::nullopt;
    }
    if (word == "adc") {
        return "conversion value";
    }
    if (word == "query") {
        return "query answer";
    }
    if (word == "put" && put_place(a) == put_place(b)) {
        return "put text";
    }
    return std::nullopt;
}

// The run's end: its last line, as read_trace takes a trace.
std::optional<std::int64_t> end_of(const std::vector<trace_entry>& trace) {
    if (trace.empty() || trace.back().what != "end") {
        return std::nullopt;
    }
    return trace.back().us;
}

std::vector<trace_entry> comparable_until(const std::vector<trace_entry>& trace, std::int64_t end) {
    std::vector<trace_entry> out;
    for (const trace_entry& e : trace) {
        if (!is_mark(e.what) && e.us <= end) {
            out.push_back(e);
        }
    }
    return out;
}

std::string us_text(std::int64_t us) {
    return std::to_string(us) + " us";
}

}  // namespace

std::string describe(const finding& f, std::string_view first_name, std::string_view second_name) {
    std::string line = f.rule + ":";
    const auto event = [&line](std::string_view name, const std::optional<trace_entry>& e) {
        if (e) {
            line += " ";
            line += name;
            line += name.empty() ? "\"" : " \"";
            line += e->what + "\" at " + us_text(e->us) + ";";
        }
    };
    event(first_name, f.first);
    event(second_name, f.second);
    return line + " " + f.detail;
}

std::vector<finding> compare_traces(const std::vector<trace_entry>& first,
                                    const std::vector<trace_entry>& second) {
    std::vector<finding> found;
    const std::optional<std::int64_t> first_end = end_of(first);
    const std::optional<std::int64_t> second_end = end_of(second);
    if (!first_end || !second_end) {
        found.push_back({"end",
                         {},
                         {},
                         std::string{first_end ? "the second" : "the first"} +
                             " trace does not say where its run ended: its last line is no end"});
        return found;
    }
    const std::int64_t end = std::min(*first_end, *second_end);
    const std::vector<trace_entry> a = comparable_until(first, end);
    const std::vector<trace_entry> b = comparable_until(second, end);

    std::size_t k = 0;
    for (; k < a.size() && k < b.size(); ++k) {
        const trace_entry& s = a[k];
        const trace_entry& e = b[k];
        if (first_word(s.what) == "dropped" || first_word(e.what) == "dropped") {
            found.push_back({"dropped records", s, e,
                             "a trace lost records here, so nothing after it can be matched"});
            return found;
        }
        if (s.what != e.what) {
            if (const std::optional<std::string> rule = value_rule(s.what, e.what)) {
                found.push_back({*rule, s, e, "the same event with another value"});
            } else {
                const bool next_of_a = k + 1 < a.size() && a[k + 1].what == e.what;
                const bool next_of_b = k + 1 < b.size() && b[k + 1].what == s.what;
                if (next_of_a && next_of_b) {
                    found.push_back({"order", s, e, "the two events come in the other order"});
                } else if (next_of_a) {
                    found.push_back({"missing event", s, e, "the second run lacks the first's"});
                } else if (next_of_b) {
                    found.push_back({"extra event", s, e, "the first run has no such event"});
                } else {
                    found.push_back({"different event", s, e, "the runs part here"});
                }
                return found;
            }
        }
        const time_rule& rule = k == 0 ? time_rule_table[start_offset] : time_rule_of(s.what);
        const std::int64_t apart = e.us - s.us;
        if (apart > rule.tolerance_us || -apart > rule.tolerance_us) {
            found.push_back({rule.name, s, e,
                             us_text(apart) + " apart, " + us_text(rule.tolerance_us) +
                                 " allowed: " + rule.reason});
        }
    }
    if (k < a.size() && a[k].us < end - end_margin_us) {
        found.push_back({"missing event",
                         a[k],
                         {},
                         "the second run has no event here, before the end at " + us_text(end)});
    } else if (k < b.size() && b[k].us < end - end_margin_us) {
        found.push_back({"extra event",
                         {},
                         b[k],
                         "the first run has no event here, before the end at " + us_text(end)});
    }
    // The second run may go on past the first (a replay runs to the whole millisecond), never
    // stop short of it: what the first did after that would go unchecked.
    if (*second_end < *first_end - end_margin_us) {
        found.push_back({"end", first.back(), second.back(),
                         "the second run ends " + us_text(*first_end - *second_end) +
                             " before the first: the first's events after it are not compared"});
    }
    return found;
}

namespace {

// The step of the firmware a delay belongs to, from the trace's phases.
class phase_tracker {
  public:
    // The rule of the next delay, or none (the panel's reset wait, after a fatal error).
    const period_rule* on_delay() {
        switch (phase_) {
            case phase::start:
                return &period_rule_table[converter_settling];
            case phase::panel_set_up:
                // The reset wait first, then the two timed ones.
                ++panel_waits_;
                return panel_waits_ == 2   ? &period_rule_table[memory_write_wait]
                       : panel_waits_ == 3 ? &period_rule_table[sleep_out_wait]
                                           : nullptr;
            case phase::idle:
                return &period_rule_table[idle_rest];
            case phase::inflation:
                return &period_rule_table[inflation];
            case phase::released:
                phase_ = phase::recording;
                return &period_rule_table[settling_pause];
            case phase::recording:
                if (reading_since_wake_up_) {
                    return &period_rule_table[recording];
                }
                phase_ = phase::search;
                return &period_rule_table[search];
            case phase::search:
                return &period_rule_table[search];
            case phase::stopped:
                return nullptr;
        }
        return nullptr;
    }

    void on_event(std::string_view what) {
        const std::string_view word = first_word(what);
        if (word == "reset") {
            *this = {};
        } else if (word == "fatal") {
            phase_ = phase::stopped;
        } else if (word == "resume") {
            reading_since_wake_up_ = false;
        } else if (word == "adc") {
            reading_since_wake_up_ = true;
            if (phase_ == phase::start) {
                phase_ = phase::panel_set_up;  // the first reading's put sets the panel up
            }
        } else if (word == "put" && phase_ == phase::panel_set_up) {
            phase_ = phase::idle;
        } else if (what == "query true" && phase_ == phase::idle) {
            phase_ = phase::inflation;
            line_changes_ = 0;
        } else if (is_drive_line_change(what)) {
            // The measurement's first four changes set the lines for the pump; the fifth begins
            // the release pattern. The search ends with the next pass's first change.
            if (phase_ == phase::inflation && ++line_changes_ > 4) {
                phase_ = phase::released;
            } else if (phase_ == phase::search) {
                phase_ = phase::idle;
            }
        }
    }

  private:
    enum class phase {
        start,
        panel_set_up,
        idle,
        inflation,
        released,
        recording,
        search,
        stopped
    } phase_ = phase::start;
    int panel_waits_ = 0;
    int line_changes_ = 0;
    bool reading_since_wake_up_ = false;
};

}  // namespace

std::vector<finding> check_timing(const std::vector<trace_entry>& trace) {
    std::vector<finding> found;
    phase_tracker phases;
    std::optional<trace_entry> open_delay;
    std::int64_t until = 0;
    std::optional<std::int64_t> grid;  // a wake-up's time: the ticks lie whole ms from it
    for (const trace_entry& e : trace) {
        const std::string_view word = first_word(e.what);
        if (word == "reset") {
            open_delay.reset();
            grid.reset();  // the tick starts again
        }
        if (word == "delay") {
            if (open_delay) {
                found.push_back({"wake-up", *open_delay, e, "a delay that never returned"});
            }
            const std::optional<std::uint64_t> asked_until =
                e.what.size() > word.size()
                    ? parse_whole_number(std::string_view{e.what}.substr(word.size() + 1))
                    : std::nullopt;
            if (!asked_until) {
                found.push_back({"wake-up", e, {}, "a delay without its until"});
                open_delay.reset();
                continue;
            }
            until = static_cast<std::int64_t>(*asked_until);
            open_delay = e;
            const std::int64_t asked = until - e.us;
            if (const period_rule* rule = phases.on_delay()) {
                if (asked > rule->period_us || asked < rule->period_us - call_after_reading_us) {
                    found.push_back({rule->name,
                                     e,
                                     {},
                                     "until lies " + us_text(asked) + " after the call; " +
                                         rule->step + " asks for " + us_text(rule->period_us)});
                }
            }
        } else if (word == "resume") {
            if (!open_delay) {
                found.push_back({"wake-up", {}, e, "a return without a delay"});
            } else if (until <= open_delay->us) {
                if (e.us - open_delay->us > call_after_reading_us) {
                    found.push_back({"wake-up", *open_delay, e,
                                     "the wake-up was due at the call, yet the delay returned " +
                                         us_text(e.us - open_delay->us) + " later"});
                }
            } else {
                const std::int64_t late = e.us - until;
                const std::int64_t off_grid =
                    grid ? ((e.us - *grid) % kernel_tick_us + kernel_tick_us) % kernel_tick_us : 0;
                if (late < 0 || late > kernel_tick_us) {
                    found.push_back({"wake-up", *open_delay, e,
                                     "returned " + us_text(late) + " after its until " +
                                         us_text(until) + ": not the first tick at or after it"});
                } else if (off_grid > 1 && off_grid < kernel_tick_us - 1) {
                    found.push_back({"wake-up", *open_delay, e,
                                     "returned " + us_text(off_grid) +
                                         " off the 1 ms ticks of the wake-up at " +
                                         us_text(*grid)});
                }
                grid = grid ? grid : e.us;
            }
            open_delay.reset();
        }
        phases.on_event(e.what);
    }
    return found;
}

}  // namespace scenario
