// The tick kernel: SysTick every 1 ms, a clock in processor cycles, sleep with WFI.
#include "board/kernel.hpp"

#include "board/common/tick_arithmetic.hpp"
#include "board/last_chance_handler.hpp"
#include "board/stm32f429/cpu.hpp"
#include "board/stm32f429/itm_trace.hpp"
#include "board/stm32f429/registers/scb.hpp"
#include "board/stm32f429/registers/systick.hpp"
#include "board/stm32f429/tick_kernel.hpp"
#include "board/stm32f429/watchdog.hpp"

namespace stm32::tick_kernel {

namespace bits = registers::systick_bits;

void start() {
    registers::systick_block& timer = registers::systick();
    timer.rvr = reload;
    timer.cvr = 0;  // any write clears the counter and COUNTFLAG
    timer.csr = bits::clksource_processor | bits::tickint | bits::enable;
    // The counter loads the reload value on the first cycle after the enable; until then it
    // reads 0, which the clock would take for the end of a period. A few loops cover it.
    std::uint32_t loops = 16;
    while ((timer.cvr & bits::counter) == 0 && loops > 0) {
        --loops;
    }
    board::check(loops > 0, "tick timer did not start");
    state.running = true;
}

bool can_delay() {
    return state.running && !state.in_protected_action && !cpu::in_exception_handler() &&
           cpu::interrupts_enabled();
}

void systick_handler() {
    state.ticks = state.ticks + 1;
    // What the trace has queued, as far as the port takes it: the writer's own test of the port
    // (a tail call, two cycles more than the events' test, a thousand times a second).
    itm_trace::write(0);
}

}  // namespace stm32::tick_kernel

namespace kernel {

using stm32::tick_kernel::state;

namespace {

// The tick count and the down-counter at one instant.
struct counter_reading {
    std::uint64_t ticks;
    std::uint32_t current;  // 0..reload
};

counter_reading read_counter() {
    // With interrupts off the tick count cannot change under us; a reload that has happened
    // but whose handler has not yet run shows as the pending SysTick exception.
    const std::uint32_t primask = stm32::cpu::disable_interrupts();
    counter_reading reading{
        state.ticks, stm32::registers::systick().cvr & stm32::registers::systick_bits::counter};
    if ((stm32::registers::scb().icsr & stm32::registers::scb_bits::icsr_pendstset) != 0) {
        // The counter has reached 0 and pended the tick. Read it again so that the value belongs
        // to the period after the pending bit was seen: 0 is still the last cycle of the old
        // period, anything else lies in the new one, whose tick the handler has yet to count.
        // Interrupts are never held off for a whole period, so at most one tick is pending.
        reading.current = stm32::registers::systick().cvr & stm32::registers::systick_bits::counter;
        if (reading.current != 0) {
            reading.ticks = reading.ticks + 1;
        }
    }
    stm32::cpu::restore_interrupts(primask);
    return reading;
}

}  // namespace

clock_reading clock() {
    if (!state.running) {
        return 0;
    }
    const counter_reading reading = read_counter();
    return board::ticks::clock_from_counter(reading.ticks, stm32::tick_kernel::reload,
                                            reading.current);
}

void delay_until(clock_reading wake_up) {
    board::check(!state.in_protected_action, "delay inside a protected action");
    board::check(stm32::tick_kernel::can_delay(), "delay where no tick can end it");
    // A delay in thread mode is the main procedure's progress. Once a call, not at each wake-up:
    // an interrupt storm that keeps waking the loop below must not keep the watchdog quiet.
    stm32::watchdog::refresh();
    if (clock() >= wake_up) {
        return;
    }
    // The first kernel tick at or after wake_up (board::ticks::next_kernel_tick_at_or_after) is
    // the first whose count k has k x 1 ms >= wake_up: the test below, without the 64-bit
    // division the rounding would need.
    //
    // Bounded by the tick: it runs (checked above) and the count passes wake_up after
    // (wake_up - now) / 1 ms of them. The test and the sleep happen with interrupts held off, so
    // a tick between them cannot be missed: WFI wakes on the pending interrupt, which then runs
    // when they are let in again.
    for (;;) {
        const std::uint32_t primask = stm32::cpu::disable_interrupts();
        if (read_counter().ticks * board::ticks::per_kernel_tick >= wake_up) {
            stm32::cpu::restore_interrupts(primask);
            return;
        }
        stm32::cpu::wait_for_interrupt();
        stm32::cpu::restore_interrupts(primask);
    }
}

}  // namespace kernel
