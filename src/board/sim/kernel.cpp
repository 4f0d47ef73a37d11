// The kernel's clock and delay on the virtual clock.
#include "board/kernel.hpp"

#include "board/common/tick_arithmetic.hpp"
#include "board/last_chance_handler.hpp"
#include "board/sim/world.hpp"

namespace kernel {

clock_reading clock() {
    return sim::world::instance().now();
}

void delay_until(clock_reading wake_up) {
    sim::world& board = sim::world::instance();
    board::check(board.protected_actions == 0, "delay inside a protected action");
    if (wake_up <= board.now()) {
        return;
    }
    board.advance_to(board::ticks::next_kernel_tick_at_or_after(wake_up));
}

}  // namespace kernel
