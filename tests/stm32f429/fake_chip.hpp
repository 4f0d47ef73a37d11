#pragma once
// The chip as the register-level tests see it: fake register blocks in ordinary memory, a log
// of every write and barrier, hooks that play the hardware's part (a ready flag following its
// enable, a timer counting), and a processor whose sleep, masking and busy wait are recorded.
#include <cstdint>
#include <functional>
#include <map>
#include <string>
#include <vector>

#include "board/device.hpp"
#include "board/stm32f429/fatal_error.hpp"
#include "board/stm32f429/mmio.hpp"
#include "gtest/gtest.h"

namespace fake {

// Thrown where the firmware would stay for ever (the fatal-error blink), so a test can go on.
struct halted {};

struct event {
    enum class kind { write, data_barrier, instruction_barrier, wait_for_interrupt, busy_wait };
    kind what;
    std::uintptr_t address = 0;  // of the register written
    std::uint32_t value = 0;     // written, or the busy wait's loops
    friend bool operator==(const event&, const event&) = default;
};

struct chip {
    std::vector<event> log;
    // By register address: what a write does to the stored value (default: stores it), and
    // what a read returns (default: the stored value).
    std::map<std::uintptr_t, std::function<void(std::uint32_t& stored, std::uint32_t value)>>
        on_write;
    std::map<std::uintptr_t, std::function<std::uint32_t(std::uint32_t& stored)>> on_read;

    // The processor.
    bool primask = false;
    bool in_handler = false;
    // Runs at each WFI; the default advances to the next kernel tick.
    std::function<void()> on_wait_for_interrupt;
    // Runs whenever interrupts are let in; the default takes a pending SysTick.
    std::function<void()> on_interrupts_enabled;
    int wait_budget = 10'000;  // WFIs before halted is thrown
    int busy_wait_budget = 0;  // busy waits that return before halted is thrown

    // The values written to one register, in order.
    std::vector<std::uint32_t> writes_to(const stm32::mmio::reg32& r) const;
    // The addresses written, in order (for the order of a set-up).
    std::vector<std::uintptr_t> written_addresses() const;
};

// The chip address of a fake register. Tests reach registers through the drivers' own
// accessors (stm32::registers::rcc().cr) and set or read fake_register::stored directly to play
// the hardware without a log entry.
std::uintptr_t address_of(const stm32::mmio::reg32& r);

// A fresh chip for each test: all registers 0, no hooks, the drivers' state at reset.
chip& reset();
chip& the_chip();

// Plays the SysTick reload: the counter back at its reload value and the tick pending.
void advance_to_next_tick();
// Runs a pending SysTick's handler, as letting interrupts in does.
void take_pending_systick();
// The tick kernel running on a SysTick that counts down cycles_per_read (1..reload) at every read
// of its counter and pends the tick as it wraps: the clock moves while a driver polls.
void run_systick(std::uint32_t cycles_per_read);
// A port's output latch following its BSRR writes, so that ODR and IDR show the levels driven.
void latch_outputs(stm32::device::gpio_port port);

// Each test starts on a fresh chip.
class chip_test : public ::testing::Test {
  protected:
    chip& chip_ = reset();
};

// Runs f, which must end in the fatal-error indication; returns the failed check's message.
template <typename F>
std::string fatal_message(F&& f) {
    try {
        f();
    } catch (const halted&) {
        const char* message = stm32::fatal_error::state.message;
        return message != nullptr ? message : "(no message)";
    }
    return "(returned)";
}

}  // namespace fake
