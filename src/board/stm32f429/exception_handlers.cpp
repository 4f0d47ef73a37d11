#include "board/stm32f429/exception_handlers.hpp"

#include "board/last_chance_handler.hpp"
#include "board/safe_state.hpp"

namespace stm32::exception_handlers {

void fault_handler() {
    board::enter_safe_state();
    last_chance_handler("processor fault", 0);
}

void unexpected_interrupt_handler() {
    board::enter_safe_state();
    last_chance_handler("unexpected interrupt", 0);
}

}  // namespace stm32::exception_handlers
