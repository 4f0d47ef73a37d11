// Figures, not a test: the real image's work on the emulated board, measured span by span as
// src/board/sim/image_work.hpp defines each constant the simulator charges, and printed beside
// that constant. A measurement that comes out other than the charge shows which to change.
//   image_work_figures IMAGE.elf
//
// One scripted run: idle passes at 0 mmHg, a press at 1030 ms, three inflation readings, 136
// samples whose every third is a dip (Korotkoff lines down the screen and past its bottom: copies
// of 24, 20 and no rows), a second press at 32 s that erases the list and records three samples.
#include <algorithm>
#include <array>
#include <cstdio>
#include <limits>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include "board/discovery_board.hpp"
#include "board/elf_image.hpp"
#include "board/lcd_std_out.hpp"
#include "board/sim/image_work.hpp"
#include "board/sim/world.hpp"
#include "scenario/event.hpp"
#include "support/pressure_counts.hpp"

namespace {

using test_support::count_for_mmhg;

using scenario::event_kind;
namespace work = sim::image_work;

constexpr std::uint64_t unit = emu::units_per_kernel_tick;  // emulator units a cycle
constexpr std::int64_t cycles_per_tick = kernel::ticks_per_millisecond;

// What the run showed, in emulator units since power-up.
struct observed {
    struct event {
        emu::instant at;
        scenario::event what;
    };
    std::vector<event> events;  // the trace's, with delays and wake-ups
    std::map<std::string, std::vector<emu::instant>> entries;  // image functions called
    std::map<std::string, std::vector<emu::instant>> returns;
    std::vector<emu::instant> conversion_starts;  // the sensor read at SWSTART
    std::vector<emu::instant> reloads;            // the display's vertical blankings
    emu::instant clock_start = 0;                 // SysTick's first reload
    // Each query that took a press: its return, and the latch's new start (kernel clock cycles).
    std::vector<std::pair<emu::instant, std::uint64_t>> latch_starts;
};

const std::array<emu::instant, 2> presses{emu::milliseconds(1030), emu::milliseconds(32'000)};

observed run(const emu::elf_image& image) {
    emu::discovery_board board{image};
    emu::machine& core = board.core();
    observed seen;
    std::vector<std::uint32_t> first{100, 100, 100, 172};
    for (std::size_t k = 0; k < 136; ++k) {
        first.push_back(std::array<std::uint32_t, 3>{180, 170, 175}[k % 3]);
    }
    first.push_back(70);
    const std::vector<std::vector<std::uint32_t>> scripts{first, {172, 100, 70}};
    std::size_t measurements = 0;
    std::size_t next = 0;
    board.set_sensor([&](emu::instant at) {
        seen.conversion_starts.push_back(at);
        if (measurements == 0) {
            return count_for_mmhg(0);
        }
        const std::vector<std::uint32_t>& script = scripts[measurements - 1];
        return count_for_mmhg(script[std::min(next++, script.size() - 1)]);
    });
    const emu::image_symbol* button_state = image.find("stm32::user_button::state");
    board.set_event_sink([&](const scenario::event& e) {
        seen.events.push_back({core.now(), e});
        if (e.kind == event_kind::query && e.value != 0) {
            ++measurements;
            next = 0;
            // The latch's start time, 8 bytes into the button's state.
            std::uint64_t start = 0;
            if (button_state != nullptr &&
                core.read_memory(button_state->value + 8, &start, sizeof start)) {
                seen.latch_starts.emplace_back(core.now(), start);
            }
        }
    });
    board.display_controller().on_reload([&seen](emu::instant at) { seen.reloads.push_back(at); });
    for (const char* name :
         {"kernel::clock", "stm32::adc::status", "lcd_std_out::put", "board::draw_text"}) {
        const emu::image_symbol* symbol = image.find(name);
        if (symbol == nullptr) {
            std::fprintf(stderr, "image_work_figures: the image lacks %s\n", name);
            continue;
        }
        const std::string key = name;
        core.watch_address(symbol->value, [&core, &seen, key] {
            seen.entries[key].push_back(core.now());
            core.watch_address_once(core.reg(UC_ARM_REG_LR), [&core, &seen, key] {
                seen.returns[key].push_back(core.now());
            });
        });
    }
    for (const emu::instant press : presses) {
        board.schedule_press(press, press + emu::milliseconds(100));
    }
    board.power_up();
    board.run_until(emu::milliseconds(36'000));
    seen.clock_start = core.tick_timer().first_reload().value_or(0);
    return seen;
}

double cycles(std::int64_t units) {
    return static_cast<double>(units) / static_cast<double>(unit);
}

// The most common value: the spans of one kind repeat to the cycle, but where an interrupt fell.
std::int64_t usual(const std::vector<std::int64_t>& spans) {
    std::map<std::int64_t, int> counts;
    for (const std::int64_t s : spans) {
        ++counts[s];
    }
    return counts.empty() ? 0 : std::max_element(counts.begin(), counts.end(), [](auto a, auto b) {
                                    return a.second < b.second;
                                })->first;
}

// A measurement may fall between two cycles (the clock's start need not lie on one): a charge
// within half a cycle of it is the measured one.
void print(const char* what, double measured, work::cycles charged) {
    const double off = measured - static_cast<double>(charged);
    std::printf("  %-66s %10.1f %6llu%s\n", what, measured,
                static_cast<unsigned long long>(charged),
                off > 0.5 || off < -0.5 ? "  <- differs" : "");
}

void print(const char* what, std::int64_t measured_units, work::cycles charged) {
    print(what, cycles(measured_units), charged);
}

// The last entry of times before t, if any.
std::optional<emu::instant> last_before(const std::vector<emu::instant>& times, emu::instant t) {
    const auto after = std::lower_bound(times.begin(), times.end(), t);
    return after == times.begin() ? std::nullopt : std::optional{*(after - 1)};
}
std::optional<emu::instant> first_after(const std::vector<emu::instant>& times, emu::instant t) {
    const auto after = std::upper_bound(times.begin(), times.end(), t);
    return after == times.end() ? std::nullopt : std::optional{*after};
}

bool is_line(const scenario::event& e) {
    return (e.kind == event_kind::line_set || e.kind == event_kind::line_cleared) &&
           e.point.port == stm32::device::gpio_port::gpio_d;
}
bool is_motor(const scenario::event& e) {
    return is_line(e) && e.point == stm32::device::pd13;
}

}  // namespace

int main(int argc, char** argv) {
    if (argc != 2) {
        std::fprintf(stderr, "usage: image_work_figures IMAGE.elf\n");
        return 2;
    }
    std::string error;
    const auto image = emu::elf_image::load(argv[1], error);
    if (!image) {
        std::fprintf(stderr, "image_work_figures: %s\n", error.c_str());
        return 2;
    }
    const observed seen = run(*image);
    const std::vector<observed::event>& ev = seen.events;
    const auto at = [](const observed::event& e) { return static_cast<std::int64_t>(e.at); };
    const auto t0 = static_cast<std::int64_t>(seen.clock_start);
    constexpr auto tick_units = cycles_per_tick * static_cast<std::int64_t>(unit);
    // A delay's until, in units: the image's wake-up counts cycles from the clock's start, which
    // need not fall on a whole cycle of the board's time.
    const auto until_of = [t0](const scenario::event& delay) {
        return t0 + static_cast<std::int64_t>(delay.until - static_cast<std::uint64_t>(t0) / unit) *
                        static_cast<std::int64_t>(unit);
    };
    // The kernel tick that ends a wait for it.
    const auto tick_for = [t0, until_of](const scenario::event& delay) {
        const std::int64_t from_start = until_of(delay) - t0;
        return t0 + (from_start + tick_units - 1) / tick_units * tick_units;
    };
    const auto as_span = [](emu::instant from, emu::instant to) {
        return static_cast<std::int64_t>(to) - static_cast<std::int64_t>(from);
    };
    const std::vector<emu::instant>& put_entries = seen.entries.at("lcd_std_out::put");

    // The panel's set-up lies between the first conversion's read and the first put.
    std::size_t first_adc = 0;
    std::size_t first_put = 0;
    for (std::size_t k = ev.size(); k-- > 0;) {
        first_adc = ev[k].what.kind == event_kind::adc_read ? k : first_adc;
        first_put = ev[k].what.kind == event_kind::put ? k : first_put;
    }

    std::vector<std::int64_t> line_writes;
    std::vector<std::int64_t> wake_ups;
    std::vector<std::int64_t> data_reads;
    std::vector<std::int64_t> queries;
    std::vector<std::int64_t> pressed_queries;
    std::vector<std::int64_t> start_points;
    std::vector<std::int64_t> wake_up_starts;
    std::vector<std::int64_t> panel_gaps;
    std::vector<std::int64_t> data_bytes;
    std::map<std::int64_t, std::vector<std::int64_t>> put_calls;  // by the reading's digits
    std::map<std::string, std::vector<std::int64_t>> read_after_put;
    std::map<std::int32_t, std::vector<std::int64_t>> after_blanking;  // by rows copied
    std::int64_t first_line = 0;
    for (const observed::event& e : ev) {
        if (is_line(e.what)) {
            first_line = at(e);
            break;
        }
    }
    std::int64_t to_first_motor = 0;
    std::int64_t last_panel_resume = 0;
    std::int64_t restore = 0;  // the motor line's last clear in the set-up
    int line_changes = 0;
    enum class step { idle, inflation, settling, recording, search } phase = step::idle;
    for (std::size_t k = 1; k < ev.size(); ++k) {
        const scenario::event& e = ev[k].what;
        const scenario::event& before = ev[k - 1].what;
        const std::int64_t since = at(ev[k]) - at(ev[k - 1]);
        const bool in_panel = k > first_adc && k < first_put;
        if (in_panel) {
            if (is_motor(e) && to_first_motor == 0) {
                to_first_motor = as_span(*last_before(put_entries, ev[k].at), ev[k].at);
            } else if (e.kind == event_kind::line_set && before.kind == event_kind::line_cleared) {
                panel_gaps.push_back(since);
            } else if (e.kind == event_kind::line_cleared && before.kind == event_kind::line_set) {
                data_bytes.push_back(since);
            } else if (e.kind == event_kind::line_cleared) {
                restore = at(ev[k]);
            } else if (e.kind == event_kind::resume) {
                last_panel_resume = at(ev[k]);
            }
        } else if (is_line(e) && is_line(before)) {
            line_writes.push_back(since);
        }
        if (e.kind == event_kind::adc_read && is_line(before)) {
            data_reads.push_back(since);
        }
        if (e.kind == event_kind::adc_read) {
            // The reading's digits: the put's text begins with them.
            const auto put = std::find_if(
                ev.begin() + static_cast<std::ptrdiff_t>(k), ev.end(),
                [](const observed::event& p) { return p.what.kind == event_kind::put; });
            if (put != ev.end()) {
                const auto digits =
                    static_cast<std::int64_t>(put->what.text.find_first_not_of("0123456789"));
                put_calls[digits].push_back(as_span(ev[k].at, *first_after(put_entries, ev[k].at)));
            }
        }
        if (e.kind == event_kind::query && before.kind == event_kind::put) {
            queries.push_back(since);
            // To the next conversion's start; a press's, when no list is erased first.
            const std::int64_t to_start =
                as_span(ev[k].at, *first_after(seen.conversion_starts, ev[k].at));
            if (e.value == 0) {
                start_points.push_back(to_start);
            } else if (k + 1 < ev.size() && is_line(ev[k + 1].what)) {
                pressed_queries.push_back(to_start);
            }
        }
        if (e.kind == event_kind::query && e.value != 0) {
            phase = step::inflation;
            line_changes = 0;
        } else if (is_line(e) && phase == step::inflation && ++line_changes > 4) {
            phase = step::settling;  // the release pattern
        } else if (is_line(e) && phase == step::search) {
            phase = step::idle;
        }
        if (e.kind == event_kind::delay && !in_panel) {
            if (before.kind == event_kind::put) {
                // The clock reading: the until less the step's whole milliseconds.
                const auto asked = static_cast<std::int64_t>(e.until - e.time);
                const std::int64_t period = (asked + cycles_per_tick / 2) / cycles_per_tick;
                const std::int64_t reading = until_of(e) - period * tick_units;
                const char* names[] = {"idle pass", "inflation", "", "recording", "search"};
                read_after_put[names[static_cast<int>(phase)]].push_back(reading - at(ev[k - 1]));
            }
            if (phase == step::settling) {
                phase = step::recording;
            } else if (phase == step::recording && before.kind == event_kind::resume) {
                phase = step::search;
            }
        }
        if (e.kind == event_kind::resume && before.kind == event_kind::delay) {
            wake_ups.push_back(at(ev[k]) - tick_for(before));
            if (phase == step::idle && !in_panel && k + 1 < ev.size() && is_line(ev[k + 1].what)) {
                wake_up_starts.push_back(
                    as_span(ev[k].at, *first_after(seen.conversion_starts, ev[k].at)));
            }
        }
        if (e.kind == event_kind::put && k > first_put) {
            const std::int32_t rows =
                e.y < lcd_std_out::screen_height && !e.text.empty()
                    ? std::min(lcd_std_out::char_height, lcd_std_out::screen_height - e.y)
                    : 0;
            after_blanking[rows].push_back(
                as_span(*last_before(seen.reloads, ev[k].at + 1), ev[k].at));
        }
    }

    // The poll: a clock reading, then a look at the flag, in turns.
    std::vector<std::int64_t> clock_calls;
    std::vector<std::int64_t> status_calls;
    std::vector<std::int64_t> start_rests;
    const std::vector<emu::instant>& clocks = seen.entries.at("kernel::clock");
    const std::vector<emu::instant>& looks = seen.entries.at("stm32::adc::status");
    for (const emu::instant look : looks) {
        if (const auto clock = last_before(clocks, look); clock && look - *clock < 100 * unit) {
            clock_calls.push_back(as_span(*clock, look));
        }
        if (const auto next = first_after(clocks, look); next && *next - look < 100 * unit) {
            status_calls.push_back(as_span(look, *next));
        }
    }
    // Where in a look the flag is read: the conversion ends 156 cycles of the 22.5 MHz converter
    // clock after SWSTART (RM0090 13.5); the last look of the poll saw it, the one before did not.
    constexpr std::int64_t conversion_units = std::int64_t{156} * 32;
    std::int64_t read_from = 0;
    std::int64_t read_to = std::numeric_limits<std::int64_t>::max();
    for (const emu::instant start : seen.conversion_starts) {
        const auto first_look = first_after(looks, start);
        std::optional<emu::instant> after_poll;
        for (const observed::event& e : ev) {
            if (e.at > start && (is_line(e.what) || e.what.kind == event_kind::adc_read)) {
                after_poll = e.at;
                break;
            }
        }
        if (!first_look || !after_poll) {
            continue;
        }
        start_rests.push_back(as_span(start, *first_look));
        const auto seeing = last_before(looks, *after_poll);
        const auto not_seeing = last_before(looks, *seeing);
        const std::int64_t end = static_cast<std::int64_t>(start) + conversion_units;
        read_from = std::max(read_from, end - static_cast<std::int64_t>(*seeing));
        read_to = std::min(read_to, end - static_cast<std::int64_t>(*not_seeing));
    }

    // The drawing: its length by the characters it drew, then what the put does before it.
    std::map<std::int64_t, std::vector<std::int64_t>> draws;
    std::vector<std::pair<std::int64_t, std::int64_t>> call_to_drawn;  // characters, span
    for (std::size_t k = first_put + 1; k < ev.size(); ++k) {
        const scenario::event& e = ev[k].what;
        if (e.kind != event_kind::put || e.y >= lcd_std_out::screen_height) {
            continue;
        }
        const emu::instant call = *last_before(put_entries, ev[k].at);
        const auto draw = first_after(seen.entries.at("board::draw_text"), call);
        const auto drawn = first_after(seen.returns.at("board::draw_text"), call);
        const std::int64_t characters =
            std::min<std::int64_t>(static_cast<std::int64_t>(e.text.size()),
                                   (lcd_std_out::screen_width - e.x + lcd_std_out::char_width - 1) /
                                       lcd_std_out::char_width);
        draws[characters].push_back(as_span(*draw, *drawn));
        call_to_drawn.emplace_back(characters, as_span(call, *drawn));
    }
    // From the two shortest texts: a character cut at the right edge costs a little too.
    const auto shortest = draws.begin();
    const auto next_shortest = std::next(shortest);
    const std::int64_t per_character = (usual(next_shortest->second) - usual(shortest->second)) /
                                       (next_shortest->first - shortest->first);
    std::vector<std::int64_t> before_drawing;
    before_drawing.reserve(call_to_drawn.size());
    for (const auto& [characters, span] : call_to_drawn) {
        before_drawing.push_back(span - characters * per_character);
    }

    const std::int64_t line_write = usual(line_writes);
    const std::int64_t no_copy = usual(after_blanking[0]);
    // Between data bytes: the next byte's start, the set; or a command byte between as well.
    const std::int64_t data_gap = *std::min_element(panel_gaps.begin(), panel_gaps.end());
    const std::int64_t command_gap = *std::max_element(panel_gaps.begin(), panel_gaps.end());
    const std::int64_t gap = data_gap - line_write;
    const std::int64_t command = command_gap - data_gap - gap;
    // The controller's start as its first blanking shows it, after the last byte: the two
    // commands that turn the display on, after the last wait.
    const std::int64_t controller_start =
        static_cast<std::int64_t>(*last_before(seen.reloads, ev[first_put].at + 1)) -
        static_cast<std::int64_t>(sim::blanking_into_frame * unit);
    const std::int64_t last_byte_end = last_panel_resume + 2 * (gap + command);

    std::printf(
        "the image's work on the emulated board, in cycles at 180 MHz: measured, charged\n");
    print("power-up to the kernel clock's start (reset_path)", t0, work::reset_path);
    print("the clock's start to the first line write, less it", first_line - t0 - line_write,
          work::main_procedure_set_up);
    print("a line write (line_write)", line_write, work::line_write);
    print("a tick to the delay's return (delay_wake_up)", usual(wake_ups), work::delay_wake_up);
    print("a put to the clock reading of the idle pass's delay (clock_read_point)",
          usual(read_after_put["idle pass"]), work::clock_read_point);
    std::printf("    the other steps read it later, the simulator as in the idle pass:");
    for (const char* step : {"inflation", "recording", "search"}) {
        std::printf(" %s %.1f", step, cycles(usual(read_after_put[step])));
    }
    std::printf("\n");
    print("a clock reading to the look after it (clock_call)", usual(clock_calls),
          work::clock_call);
    print("a look to the clock reading after it (status_call)", usual(status_calls),
          work::status_call);
    print("a wake-up to the conversion's start (conversion_start_point)", usual(wake_up_starts),
          work::conversion_start_point);
    std::printf("    after a query, the second reading of a pass: %.1f\n",
                cycles(usual(start_points)));
    print("SWSTART to the first look, less two readings (conversion_start_rest)",
          usual(start_rests) - 2 * usual(clock_calls), work::conversion_start_rest);
    const bool read_inside =
        static_cast<std::int64_t>(work::status_read_point * unit) >= read_from &&
        static_cast<std::int64_t>(work::status_read_point * unit) < read_to;
    std::printf("  %-66s %4.1f..%-5.1f %6llu%s\n",
                "the flag's read in a look, from which looks saw a conversion's end",
                cycles(read_from), cycles(read_to),
                static_cast<unsigned long long>(work::status_read_point),
                read_inside ? "" : "  <- outside");
    print("the last line write to the data read (data_read)", usual(data_reads), work::data_read);
    print("a put to the query after it (button_query)", usual(queries), work::button_query);
    // The latch's clock readings: the query's, which a taken press leaves as its start, and the
    // button interrupt's, found from its clock call and where a call reads the clock (an idle
    // pass's delay: its until less the period is the reading).
    std::vector<std::int64_t> query_rests;
    for (const auto& [returned, start] : seen.latch_starts) {
        query_rests.push_back(static_cast<std::int64_t>(returned) - t0 -
                              static_cast<std::int64_t>(start * unit));
    }
    print("the query's clock reading to its return (query_clock_rest)", usual(query_rests),
          work::query_clock_rest);
    std::vector<std::int64_t> read_in_call;
    std::vector<std::int64_t> edge_readings;
    const std::vector<emu::instant>& clock_entries = seen.entries.at("kernel::clock");
    for (std::size_t k = 1; k < ev.size(); ++k) {
        const scenario::event& e = ev[k].what;
        if (e.kind == event_kind::delay && ev[k - 1].what.kind == event_kind::put) {
            const auto asked = static_cast<std::int64_t>(e.until - e.time);
            const std::int64_t period = (asked + cycles_per_tick / 2) / cycles_per_tick;
            if (const auto call = last_before(clock_entries, ev[k].at)) {
                read_in_call.push_back(until_of(e) - period * tick_units -
                                       static_cast<std::int64_t>(*call));
            }
        }
    }
    for (const emu::instant press : presses) {
        if (const auto call = first_after(clock_entries, press)) {
            edge_readings.push_back(as_span(press, *call) + usual(read_in_call));
        }
    }
    print("a pressing edge to its interrupt's clock reading (press_clock_read_point)",
          usual(edge_readings), work::press_clock_read_point);
    print("more from a press's query to the conversion (measurement_start)",
          usual(pressed_queries) - usual(start_points), work::measurement_start);
    print("a conversion's read to the put's call, one digit (put_call)", usual(put_calls[1]),
          work::put_call);
    print("each further digit of the reading (put_call_per_digit)",
          (usual(put_calls[3]) - usual(put_calls[1])) / 2, work::put_call_per_digit);
    print("the put's call to its drawing's end, less it (put_before_drawing)",
          usual(before_drawing), work::put_before_drawing);
    print("a character drawn (put_per_character)", per_character, work::put_per_character);
    print("the blanking to the put's return, no row changed (put_after_blanking)", no_copy,
          work::put_after_blanking);
    const auto with_copy = [](std::int32_t rows) {
        return work::put_after_blanking + work::put_copy +
               work::put_copy_per_row * static_cast<work::cycles>(rows);
    };
    print("the same, 24 rows changed (put_copy, put_copy_per_row)",
          usual(after_blanking[lcd_std_out::char_height]), with_copy(lcd_std_out::char_height));
    std::printf("    20 rows (the poll's turns round the copy up): %.1f, charged %llu\n",
                cycles(usual(after_blanking[20])), static_cast<unsigned long long>(with_copy(20)));
    print("the first put's call to the motor line's clear, less it (display_set_up)",
          to_first_motor - line_write, work::display_set_up);
    print("between two panel bytes (panel_byte_gap)", gap, work::panel_byte_gap);
    print("a command byte (panel_command_byte)", command, work::panel_command_byte);
    print("a data byte, the motor line's set to its clear, less it (panel_data_byte)",
          usual(data_bytes) - line_write, work::panel_data_byte);
    print("the last byte's end to the motor line's restore, less it (panel_restore)",
          restore - last_byte_end - line_write, work::panel_restore);
    print("the last byte's end to the controller's start (display_start)",
          controller_start - last_byte_end, work::display_start);

    // A wake-up asked for within the simulator's error of a tick may end a tick apart in the two
    // programs: how near the image's came.
    // The panel's reset wait asks for a tick itself, in both: it is left out.
    std::int64_t nearest = tick_units;
    for (const observed::event& e : ev) {
        if (e.what.kind == event_kind::delay) {
            const std::int64_t to_tick = tick_for(e.what) - until_of(e.what);
            if (to_tick != 0) {
                nearest = std::min({nearest, to_tick, tick_units - to_tick});
            }
        }
    }
    std::printf("the nearest any delay's until came to a kernel tick: %.1f cycles\n",
                cycles(nearest));
    return 0;
}
