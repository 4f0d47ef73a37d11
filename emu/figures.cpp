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

void run_figures::print(std::ostream& out, double wall_seconds) {
    close_phase();
    std::array<char, 200> line{};
    // The first put sets the panel up: its figure is apart from the others.
    std::vector<std::uint64_t> cycles = board_.put_cycles();
    if (cycles.size() > 1) {
        const std::uint64_t first = cycles.front();
        cycles.erase(cycles.begin());
        std::sort(cycles.begin(), cycles.end());
        std::snprintf(line.data(), line.size(),
                      "put cycles beyond the blanking: least %llu, median %llu, most %llu\n",
                      static_cast<unsigned long long>(cycles.front()),
                      static_cast<unsigned long long>(cycles[cycles.size() / 2]),
                      static_cast<unsigned long long>(cycles.back()));
        out << line.data();
        std::snprintf(line.data(), line.size(),
                      "  over %zu puts after the first; the first, with the panel set-up: %llu\n",
                      cycles.size(), static_cast<unsigned long long>(first));
        out << line.data();
    }
    const auto percent = [](const share& s) {
        return s.elapsed == 0
                   ? 0.0
                   : 100.0 * static_cast<double>(s.awake) / static_cast<double>(s.elapsed);
    };
    std::snprintf(line.data(), line.size(),
                  "cycles awake: %.2f %% in idle passes, %.2f %% in the measurement\n",
                  percent(idle_), percent(measurement_));
    out << line.data();
    const auto stacks = board_.stacks();
    std::snprintf(line.data(), line.size(),
                  "stack peaks: main %u of %u bytes, interrupts %u of %u bytes\n",
                  board_.stack_peak(stacks[0]), stacks[0].top - stacks[0].bottom,
                  board_.stack_peak(stacks[1]), stacks[1].top - stacks[1].bottom);
    out << line.data();
    const double firmware_seconds =
        static_cast<double>(board_.core().now()) / static_cast<double>(emu::units_per_second);
    std::snprintf(line.data(), line.size(),
                  "emulated %.1f s of firmware time in %.3f s: %.0fx real time\n", firmware_seconds,
                  wall_seconds, wall_seconds > 0 ? firmware_seconds / wall_seconds : 0.0);
    out << line.data();
}

}  // namespace emulator
