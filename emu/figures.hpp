#pragma once
// What the emulated board measures of the real image in a run: the processor's work in each
// put beyond the wait for the blanking, the share of cycles awake (not asleep in WFI) in idle
// passes and in the first measurement, the peak of each stack, and the emulator's own speed.
#include <cstdint>
#include <optional>
#include <ostream>

#include "board/discovery_board.hpp"
#include "scenario/event.hpp"

namespace emulator {

struct figure_values {
    // Of the puts after the first (which sets the panel up); none before the second put.
    std::optional<std::uint64_t> put_least, put_median, put_most;
    std::uint64_t first_put = 0;
    std::size_t puts_after_first = 0;
    double awake_idle_percent = 0;
    double awake_measurement_percent = 0;
    std::uint32_t main_stack_peak = 0, main_stack_size = 0;
    std::uint32_t interrupt_stack_peak = 0, interrupt_stack_size = 0;
};

class run_figures {
  public:
    explicit run_figures(emu::discovery_board& board) : board_{board} {}

    // Marks the start and the end of the first measurement.
    void on_event(const scenario::event& e);
    // The figures so far (a live run asks as it goes).
    figure_values values();
    void print(std::ostream& out, double wall_seconds);

  private:
    struct share {
        emu::duration awake = 0;
        emu::duration elapsed = 0;
    };
    void close_phase();

    emu::discovery_board& board_;
    enum class phase { before, measuring, after } phase_ = phase::before;
    emu::instant phase_start_ = 0;
    emu::duration awake_at_start_ = 0;
    share idle_;
    share measurement_;
};

}  // namespace emulator
