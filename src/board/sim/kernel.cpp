// The kernel's clock and delay on the virtual clock, with the image's time for each.
#include "board/kernel.hpp"

#include "board/common/tick_arithmetic.hpp"
#include "board/last_chance_handler.hpp"
#include "board/sim/image_work.hpp"
#include "board/sim/world.hpp"

namespace kernel {

clock_reading clock() {
    sim::world& board = sim::world::instance();
    const clock_reading reading = board.clock() + sim::image_work::clock_read_point;
    board.advance_by(sim::image_work::clock_call);
    return reading;
}

void delay_until(clock_reading wake_up) {
    sim::world& board = sim::world::instance();
    board::check(board.protected_actions == 0, "delay inside a protected action");
    if (wake_up <= board.clock()) {
        return;
    }
    // Ticks fall on whole milliseconds of the kernel's clock.
    const kernel::clock_reading tick =
        board.tick_start() + board::ticks::next_kernel_tick_at_or_after(wake_up);
    board.advance_to(tick);
    board.note_wake_up(tick);
    board.advance_by(sim::image_work::delay_wake_up);
}

}  // namespace kernel
