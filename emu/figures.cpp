#include "figures.hpp"

#include <algorithm>
#include <array>
#include <cstdio>
#include <vector>

namespace emulator {

void run_figures::close_phase() {
    emu::machine& core = board_.core();
    share& into = phase_ == phase::measuring ? measurement_ : idle_;
    into.awake += core.awake_time() - awake_at_start_;
    into.elapsed += core.now() - phase_start_;
    phase_start_ = core.now();
    awake_at_start_ = core.awake_time();
}

void run_figures::on_event(const scenario::event& e) {
    if (phase_ == phase::before && e.kind == scenario::event_kind::query && e.value != 0) {
        close_phase();
        phase_ = phase::measuring;
    } else if (phase_ == phase::measuring && e.kind == scenario::event_kind::line_cleared &&
               e.point == stm32::device::pd12) {
        // The valve opens again: the listing is over and the next pass has begun.
        close_phase();
        phase_ = phase::after;
    }
}

figure_values run_figures::values() {
    close_phase();
    figure_values v;
    std::vector<std::uint64_t> cycles = board_.put_cycles();
    if (cycles.size() > 1) {
        v.first_put = cycles.front();
        cycles.erase(cycles.begin());
        std::sort(cycles.begin(), cycles.end());
        v.put_least = cycles.front();
        v.put_median = cycles[cycles.size() / 2];
        v.put_most = cycles.back();
        v.puts_after_first = cycles.size();
    }
    const auto percent = [](const share& s) {
        return s.elapsed == 0
                   ? 0.0
                   : 100.0 * static_cast<double>(s.awake) / static_cast<double>(s.elapsed);
    };
    v.awake_idle_percent = percent(idle_);
    v.awake_measurement_percent = percent(measurement_);
    const auto stacks = board_.stacks();
    v.main_stack_peak = board_.stack_peak(stacks[0]);
    v.main_stack_size = stacks[0].top - stacks[0].bottom;
    v.interrupt_stack_peak = board_.stack_peak(stacks[1]);
    v.interrupt_stack_size = stacks[1].top - stacks[1].bottom;
    return v;
}

void run_figures::print(std::ostream& out, double wall_seconds) {
    const figure_values v = values();
    std::array<char, 200> line{};
    // The first put sets the panel up: its figure is apart from the others.
    if (v.put_least) {
        std::snprintf(line.data(), line.size(),
                      "put cycles beyond the blanking: least %llu, median %llu, most %llu\n",
                      static_cast<unsigned long long>(*v.put_least),
                      static_cast<unsigned long long>(*v.put_median),
                      static_cast<unsigned long long>(*v.put_most));
        out << line.data();
        std::snprintf(line.data(), line.size(),
                      "  over %zu puts after the first; the first, with the panel set-up: %llu\n",
                      v.puts_after_first, static_cast<unsigned long long>(v.first_put));
        out << line.data();
    }
    std::snprintf(line.data(), line.size(),
                  "cycles awake: %.2f %% in idle passes, %.2f %% in the measurement\n",
                  v.awake_idle_percent, v.awake_measurement_percent);
    out << line.data();
    std::snprintf(
        line.data(), line.size(), "stack peaks: main %u of %u bytes, interrupts %u of %u bytes\n",
        v.main_stack_peak, v.main_stack_size, v.interrupt_stack_peak, v.interrupt_stack_size);
    out << line.data();
    const double firmware_seconds =
        static_cast<double>(board_.core().now()) / static_cast<double>(emu::units_per_second);
    std::snprintf(line.data(), line.size(),
                  "emulated %.1f s of firmware time in %.3f s: %.0fx real time\n", firmware_seconds,
                  wall_seconds, wall_seconds > 0 ? firmware_seconds / wall_seconds : 0.0);
    out << line.data();
}

}  // namespace emulator
