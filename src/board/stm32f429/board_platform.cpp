// The board's part of the reset path: the clock tree.
#include "board/stm32f429/clock_tree.hpp"
#include "board/stm32f429/start_up.hpp"

namespace stm32::start_up {

void configure_platform() {
    clock_tree::configure();
}

}  // namespace stm32::start_up
