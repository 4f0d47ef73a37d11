#pragma once
// The instructions in flash at which the core must trap where the CPU model (Unicorn 2.0.1, QEMU
// 5.0) would not: each SDIV and UDIV, for CCR.DIV_0_TRP (A7.7.127, B3.2.8), each
// floating-point instruction, for CPACR (B3.2.20), and the hints it mistakes for undefined ones.
// Found once, by their encodings at every halfword: a match that is not an instruction (data, the
// second half of another) is never reached as one, and costs nothing.
#include <cstdint>
#include <span>
#include <vector>

namespace emu {

// Two ways to catch an instruction. A code hook on its address runs before it and can stop the
// CPU model there, at a few nanoseconds a run, except inside an IT block, which the model runs
// whole. An exit stops the model before the instruction wherever it is, but Unicorn 2.0.1
// translates the exit's page again at every start of the model: kept for what must be stopped
// at and may be conditional, or while it must (floating point without access). Each hook is
// looked at as every instruction is translated: beyond a number of them, exits take the rest.
struct trap_sites {
    // Divides with no IT instruction in the 14 bytes before them: not in an IT block.
    std::vector<std::uint32_t> divides_hooked;
    // The others, perhaps conditional: the core carries them out itself.
    std::vector<std::uint32_t> divides_stopped_at;
    std::vector<std::uint32_t> floating_point;
    // YIELD and WFE: QEMU takes them for its own use and Unicorn stops after them as at an
    // undefined instruction; the hook tells the core it was the hint, which is done (at once:
    // an event is taken to be waiting, as after any exception return).
    std::vector<std::uint32_t> hints_hooked;
    std::vector<std::uint32_t> hints_stopped_at;
    // WFI outside IT blocks: the core sleeps in the hook, so that a wake-up goes on in the same
    // run of the CPU model (the others stop it after them, as every WFI does).
    std::vector<std::uint32_t> waits_hooked;

    static constexpr std::size_t max_hooks = 64;  // of each kind

    static trap_sites find(std::span<const std::uint8_t> flash, std::uint32_t base);
};

}  // namespace emu
