#include "board/stm32f429/exception_handlers.hpp"

#include "board/last_chance_handler.hpp"
#include "board/safe_state.hpp"
#include "board/stm32f429/itm_trace.hpp"

// What follows the safe state in each handler; the fault roots of the size report.
// The handler's safe state goes into the trace from here, the first code with a stack.
extern "C" [[noreturn]] void sevrin_report_fault() {
    stm32::itm_trace::event(stm32::itm_trace::kind::safe_state, 0);
    last_chance_handler("processor fault", 0);
}
extern "C" [[noreturn]] void sevrin_report_unexpected_interrupt() {
    stm32::itm_trace::event(stm32::itm_trace::kind::safe_state, 0);
    last_chance_handler("unexpected interrupt", 0);
}

namespace stm32::exception_handlers {

#ifdef SEVRIN_HOST_REGISTERS

void fault_handler() {
    board::enter_safe_state();
    sevrin_report_fault();
}

void unexpected_interrupt_handler() {
    board::enter_safe_state();
    sevrin_report_unexpected_interrupt();
}

#else

// The stack in use may be the one that ran out, or one the fault's own stacking could not use, so
// nothing before the safe state touches it: a call (its return address goes to LR) to
// board::enter_safe_state (_ZN5board16enter_safe_stateEv), which works on registers alone (the
// size report fails the build if it ever needs a frame). Nothing returns from here, so the
// handlers' stack then starts afresh at its top for the indication, whatever it held. The
// indication uses no floating point: the interrupted context's lazily stacked FP registers are
// never written out, onto a stack that may be gone.
#define SEVRIN_SAFE_STATE_ON_A_FRESH_STACK    \
    "bl _ZN5board16enter_safe_stateEv\n\t"    \
    "ldr r0, =sevrin_interrupt_stack_top\n\t" \
    "msr msp, r0\n\t"

[[gnu::naked]] void fault_handler() {
    asm(SEVRIN_SAFE_STATE_ON_A_FRESH_STACK
        "b sevrin_report_fault\n\t"
        ".ltorg");
}

[[gnu::naked]] void unexpected_interrupt_handler() {
    asm(SEVRIN_SAFE_STATE_ON_A_FRESH_STACK
        "b sevrin_report_unexpected_interrupt\n\t"
        ".ltorg");
}

#undef SEVRIN_SAFE_STATE_ON_A_FRESH_STACK

#endif

}  // namespace stm32::exception_handlers
