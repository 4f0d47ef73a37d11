// The board's part of the reset path: the reset cause kept, the watchdog started before anything
// that waits on hardware, then the clock tree.
#include "board/stm32f429/clock_tree.hpp"
#include "board/stm32f429/reset_cause.hpp"
#include "board/stm32f429/start_up.hpp"
#include "board/stm32f429/watchdog.hpp"

namespace stm32::start_up {

void configure_platform() {
    reset_cause::record();
    watchdog::start();
    clock_tree::configure();
}

}  // namespace stm32::start_up
