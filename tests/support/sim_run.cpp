#include "support/sim_run.hpp"

#include "board/common/tick_arithmetic.hpp"
#include "scenario/trace_writer.hpp"
#include "support/pressure_counts.hpp"

namespace testing_support {

kernel::clock_reading tick_after(kernel::clock_reading t, std::int64_t n) {
    const kernel::clock_reading start = sim::world::instance().tick_start();
    return start + board::ticks::next_kernel_tick_at_or_after(t + ms(n) - start);
}

std::vector<scenario::event> recorded_run::of_kind(scenario::event_kind kind) const {
    std::vector<scenario::event> out;
    for (const auto& e : events) {
        if (e.kind == kind) {
            out.push_back(e);
        }
    }
    return out;
}

std::vector<scenario::event> recorded_run::between(kernel::clock_reading from,
                                                   kernel::clock_reading to) const {
    std::vector<scenario::event> out;
    for (const auto& e : events) {
        if (e.time >= from && e.time < to) {
            out.push_back(e);
        }
    }
    return out;
}

sim::world& fresh_board() {
    sim::world& board = sim::world::instance();
    board.reset();
    return board;
}

recorded_run run_firmware(kernel::clock_reading until,
                          std::function<std::uint16_t(kernel::clock_reading)> source,
                          std::function<void(const scenario::event&)> watch) {
    sim::world& board = sim::world::instance();
    recorded_run run;
    board.set_end_time(until);
    board.set_count_source(std::move(source));
    board.set_event_sink([&run, &watch](const scenario::event& e) {
        if (watch) {
            watch(e);
        }
        run.events.push_back(e);
    });
    try {
        board.run_reset_path();
        sevrin();
    } catch (const sim::run_ended&) {
    } catch (const sim::fatal_error_stop& stop) {
        run.fatal = stop;
    }
    board.set_event_sink(nullptr);
    return run;
}

recorded_run run_firmware(kernel::clock_reading until, std::vector<std::uint16_t> counts) {
    std::size_t next = 0;
    return run_firmware(until, [counts = std::move(counts), next](kernel::clock_reading) mutable {
        const std::uint16_t count = counts.at(std::min(next, counts.size() - 1));
        ++next;
        return count;
    });
}

recorded_run run_measurements(kernel::clock_reading until,
                              const std::vector<std::int64_t>& press_ms,
                              const std::vector<std::vector<std::uint32_t>>& scripts,
                              std::uint32_t idle_mmhg) {
    sim::world& board = sim::world::instance();
    for (const std::int64_t at : press_ms) {
        board.schedule_input(ms(at), stm32::device::pa0, true);
        board.schedule_input(ms(at + 100), stm32::device::pa0, false);
    }
    std::vector<std::vector<std::uint16_t>> counts;
    for (const std::vector<std::uint32_t>& script : scripts) {
        std::vector<std::uint16_t>& measurement = counts.emplace_back();
        for (const std::uint32_t mmhg : script) {
            measurement.push_back(test_support::count_for_mmhg(mmhg));
        }
    }
    const std::uint16_t idle = test_support::count_for_mmhg(idle_mmhg);
    std::size_t started = 0;  // measurements started
    std::size_t next = 0;
    bool measuring = false;
    return run_firmware(
        until,
        [&](kernel::clock_reading) {
            if (!measuring) {
                return idle;
            }
            const std::vector<std::uint16_t>& measurement = counts.at(started - 1);
            return measurement.at(std::min(next++, measurement.size() - 1));
        },
        [&](const scenario::event& e) {
            if (e.kind != scenario::event_kind::query) {
                return;
            }
            if (e.value != 0 && started < counts.size()) {
                measuring = true;
                ++started;
                next = 0;
            } else if (e.value == 0 && started < counts.size()) {
                measuring = false;  // the next measurement's press is still to come
            }
        });
}

recorded_run run_measurement(kernel::clock_reading until,
                             const std::vector<std::uint32_t>& measurement_mmhg,
                             std::uint32_t idle_mmhg) {
    return run_measurements(until, {300}, {measurement_mmhg}, idle_mmhg);
}

std::vector<scenario::event> from_measurement(const recorded_run& run, std::size_t n) {
    for (auto e = run.events.begin(); e != run.events.end(); ++e) {
        if (e->kind == scenario::event_kind::query && e->value != 0 && n-- == 0) {
            return {e, run.events.end()};
        }
    }
    return {};
}

std::vector<std::string> line_changes(const std::vector<scenario::event>& events) {
    std::vector<std::string> out;
    for (const auto& e : events) {
        if (e.kind == scenario::event_kind::line_set ||
            e.kind == scenario::event_kind::line_cleared) {
            const char* role = scenario::line_role(e.point);
            out.push_back(
                std::string{e.kind == scenario::event_kind::line_set ? "set " : "clear "} +
                (role != nullptr ? role : "other"));
        }
    }
    return out;
}

}  // namespace testing_support
