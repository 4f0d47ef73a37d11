// Running off the main procedure's stack on the core: the first push into the guard faults, and
// the fault handler reaches the safe state and the indication without touching the stack it was
// entered on. The last group: it ends the run from inside the fault handler.
#include <cstdint>
#include <string_view>

#include "board/stm32f429/registers/scb.hpp"
#include "board/stm32f429/registers/systick.hpp"
#include "core_registers.hpp"
#include "harness.hpp"
#include "memory_layout.hpp"
#include "target_tests.hpp"

namespace {

namespace reg = stm32::registers;

// CFSR's MemManage part: a data access denied (DACCVIOL), the exception's own stacking denied
// (MSTKERR), MMFAR holding the address (MMARVALID).
inline constexpr std::uint32_t daccviol = 1U << 1;
inline constexpr std::uint32_t mstkerr = 1U << 4;
inline constexpr std::uint32_t mmarvalid = 1U << 7;
inline constexpr std::uint32_t icsr_pendstclr = 1U << 25;
inline constexpr std::uint32_t memmanage_exception = 4;

// The bottom words of the handlers' stack, under where the handler finds MSP: any push before it
// moves to a fresh stack lands here.
inline constexpr std::uintptr_t words_left = 8;
inline constexpr std::uint32_t pattern = 0x6A4D'5EED;

constinit volatile bool fault_expected = false;

std::uint32_t ipsr() {
    std::uint32_t value = 0;
    asm volatile("mrs %0, ipsr" : "=r"(value));
    return value;
}

bool words_left_untouched() {
    const auto* word =
        reinterpret_cast<const volatile std::uint32_t*>(memory_layout::interrupt_stack().bottom);
    for (std::uintptr_t i = 0; i < words_left; ++i) {
        if (word[i] != pattern) {
            return false;
        }
    }
    return true;
}

// Deeper and deeper until the guard stops it; returns the depth only if the stack pointer got
// into the guard without a fault. The frame is read after the call: no tail call, no loop.
[[gnu::noinline]] std::uint32_t descend(std::uint32_t depth) {
    volatile std::uint32_t frame[4] = {depth, depth, depth, depth};
    if (core::stack_pointer() < memory_layout::main_stack().bottom) {
        return depth;
    }
    const std::uint32_t deepest = descend(depth + 1);
    static_cast<void>(frame[0]);
    return deepest;
}

}  // namespace

namespace target_tests {

void stack_overflow_ends_in_a_fault() {
    // Nothing else may run on the handlers' stack from here on: no tick, none pending.
    reg::systick_block& systick = reg::systick();
    systick.csr = systick.csr & ~reg::systick_bits::tickint;
    reg::scb().icsr = icsr_pendstclr;
    // The handlers' stack all but exhausted, as a fault could find it.
    const memory_layout::stack_range interrupt_stack = memory_layout::interrupt_stack();
    auto* word = reinterpret_cast<volatile std::uint32_t*>(interrupt_stack.bottom);
    for (std::uintptr_t i = 0; i < words_left; ++i) {
        word[i] = pattern;
    }
    const std::uintptr_t nearly_empty = interrupt_stack.bottom + 4 * words_left;
    asm volatile("msr msp, %0\n\tisb" ::"r"(nearly_empty) : "memory");

    fault_expected = true;
    const std::uint32_t depth = descend(0);
    fault_expected = false;
    harness::line report;
    report << "the main stack ran into its guard, " << depth << " frames deep, without a fault";
    harness::abandon(report);
}

bool fault_was_expected() {
    return fault_expected;
}

void conclude_expected_fault(const char* message) {
    fault_expected = false;
    const reg::scb_block& scb = reg::scb();
    const std::uint32_t cfsr = scb.cfsr;
    const memory_layout::stack_range guard = memory_layout::main_stack_guard();
    harness::check_equal(std::string_view{message}, "processor fault", "fatal error of a fault");
    harness::check_equal(ipsr(), memmanage_exception, "MemManage handler, not escalated");
    harness::check((cfsr & (daccviol | mstkerr)) != 0, "access to the guard denied",
                   [&](auto& out) {
                       out << "CFSR ";
                       out.hex(cfsr);
                   });
    if ((cfsr & mmarvalid) != 0) {
        const std::uint32_t address = scb.mmfar;
        harness::check(address >= guard.bottom && address < guard.top,
                       "denied address in the guard", [&](auto& out) { out.hex(address); });
    }
    harness::check(words_left_untouched(), "no push on the stack the handler was entered on");
    const std::uintptr_t sp = core::stack_pointer();
    const memory_layout::stack_range interrupt_stack = memory_layout::interrupt_stack();
    // The checks above are its deepest use so far: a few hundred bytes from the top.
    harness::check(
        interrupt_stack.holds(sp) && sp - interrupt_stack.bottom > interrupt_stack.size() / 2,
        "the indication on a fresh handlers' stack", [&](auto& out) {
            out << "SP ";
            out.hex(static_cast<std::uint32_t>(sp));
        });
    harness::finish();
}

}  // namespace target_tests
